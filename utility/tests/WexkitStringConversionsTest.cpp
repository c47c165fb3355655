/*
 * Checks conversion between code points and UTF-8 or UTF-16 text, along with the library's
 * exception types and its base initialization. The code point functions share one protocol: the
 * caller holds a 1-based position, which a successful call moves past what it read or wrote. A
 * reader answers malformed input with U+FFFD instead of raising, while a writer returns false when
 * the encoding does not fit. The whole-string conversions are held to the same replacement
 * results.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/os/Os.h"
#include "utility/WexkitBase.h"
#include "utility/WexkitStringConversions.h"
#include "utility/WexkitWin32.h"

using namespace wexkit;

namespace {

// Ends only because each read inside the string moves pos forward. Positions are recorded after
// the read, so each entry is where the next sequence starts.
std::vector<UCS4> DecodeUtf8(const std::string& s, std::vector<TStringPos>* positions = nullptr) {
  std::vector<UCS4> out;
  TStringPos pos = 1;
  while (pos <= static_cast<TStringPos>(s.size())) {
    out.push_back(Utf8NextCodePoint(s, pos));
    if (positions) positions->push_back(pos);
  }
  return out;
}

}  // namespace

TEST(Utf8NextCodePoint, DecodesSequencesAndRecoversFromInvalidBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<UCS4> expected;
  };
  // Literals such as "\x80" "A" are split because a hex escape would otherwise take the A as
  // another digit. The euro case adds up as 0x2000 + 0x80 + 0x2C = 0x20AC.
  const Case cases[] = {
      {"ascii", "Az", {0x41, 0x7A}},
      {"euro", "\xE2\x82\xAC", {0x20AC}},
      {"emoji", "\xF0\x9F\x98\x80", {0x1F600}},
      {"overlong NUL", std::string("\xC0\x80", 2), {0}},
      {"encoded surrogate kept", "\xED\xA0\x80", {0xD800}},
      {"five bytes", "\xF8\x88\x80\x80\x80", {0x200000}},
      {"six bytes", "\xFD\xBF\xBF\xBF\xBF\xBF", {0x7FFFFFFF}},
      {"stray continuation then next byte", "\x80" "A", {0xFFFD, 0x41}},
      {"lone lead at end", "A\xC3", {0x41, 0xFFFD}},
      {"FE and FF", "\xFE\xFF", {0xFFFD, 0xFFFD}},
      // The sequence does not fit: only the lead is skipped, the rest is read again.
      {"truncated three-byte", "\xE2\x82", {0xFFFD, 0xFFFD}},
      // Not a continuation: skip what was examined before it.
      {"broken after two bytes", "\xE2\x82" "A", {0xFFFD, 0x41}},
      {"broken after lead", "\xC3" "A", {0xFFFD, 0x41}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUtf8(c.bytes), c.expected) << c.name;
}

TEST(Utf8NextCodePoint, AdvancesByTheExaminedBytes) {
  std::vector<TStringPos> positions;
  DecodeUtf8("\xE2\x82" "A\xE2\x82\xAC", &positions);
  // The broken E2 82 moves the position from 1 to 3, the letter to 4, and the three-byte euro to
  // 7, one past the six bytes.
  EXPECT_EQ(positions, (std::vector<TStringPos>{3, 4, 7}));
}

TEST(Utf8NextCodePoint, PositionOutsideTheStringDoesNotMove) {
  // Position 3 is just past a two-character string. Since the position stays put here, a decoding
  // loop must test the range itself or it would never end.
  for (TStringPos start : {TStringPos{0}, TStringPos{-3}, TStringPos{3}}) {
    TStringPos pos = start;
    EXPECT_EQ(Utf8NextCodePoint("ab", pos), 0xFFFDu);
    EXPECT_EQ(pos, start);
  }
}

TEST(Utf8PutCodePoint, EncodesEveryLength) {
  struct Case {
    UCS4 c;
    std::string bytes;
  };
  // Values sit at length limits: 0x7FF is the last two-byte form, 0x1FFFFF the last of four and
  // 0x200000 the first of five. 0x80000000 needs more than 31 bits and is written as U+FFFD.
  const Case cases[] = {
      {0x41, "A"},
      {0x7FF, "\xDF\xBF"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {0x80000000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Starting at position 2 leaves seven bytes, enough for the longest form of six, and
    // corresponds to offset 1 in substr.
    std::string s(8, 'x');
    TStringPos pos = 2;
    ASSERT_TRUE(Utf8PutCodePoint(s, pos, c.c)) << std::hex << c.c;
    EXPECT_EQ(s.substr(1, c.bytes.size()), c.bytes) << std::hex << c.c;
    EXPECT_EQ(pos, static_cast<TStringPos>(2 + c.bytes.size()));
    TStringPos back = 2;
    if (c.c <= MaximumUCS4) {
      EXPECT_EQ(Utf8NextCodePoint(s, back), c.c);
    }
  }
}

TEST(Utf8PutCodePoint, WithoutRoomWritesNothing) {
  std::string s = "abc";
  TStringPos pos = 2;
  // Two bytes remain from position 2 but the euro needs three, so neither string nor position may
  // change.
  EXPECT_FALSE(Utf8PutCodePoint(s, pos, 0x20AC));
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(pos, 2);
  pos = 0;
  EXPECT_FALSE(Utf8PutCodePoint(s, pos, 'x'));
  EXPECT_EQ(s, "abc");
}

TEST(Utf16CodePoints, ReadAndWriteSurrogatePairs) {
  struct Case {
    const char* name;
    std::u16string units;
    std::vector<UCS4> expected;
  };
  // The pair decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate uses up
  // one unit, so the letter after it is still read.
  const Case cases[] = {
      {"pair", u"\xD83D\xDE00", {0x1F600}},
      {"high then letter", std::u16string{0xD83D, 0x41}, {0xFFFD, 0x41}},
      {"lone low", std::u16string{0xDE00, 0x41}, {0xFFFD, 0x41}},
      {"high at end", std::u16string{0x41, 0xD83D}, {0x41, 0xFFFD}},
      {"plain", u"\x20AC", {0x20AC}},
  };
  for (const auto& c : cases) {
    std::vector<UCS4> got;
    TStringPos pos = 1;
    while (pos <= static_cast<TStringPos>(c.units.size())) got.push_back(Utf16NextCodePoint(c.units, pos));
    EXPECT_EQ(got, c.expected) << c.name;
  }
  TStringPos pos = 5;
  EXPECT_EQ(Utf16NextCodePoint(u"ab", pos), 0xFFFDu);
  EXPECT_EQ(pos, 5);

  std::u16string s(3, u'.');
  pos = 1;
  ASSERT_TRUE(Utf16PutCodePoint(s, pos, 0x1F600));
  ASSERT_TRUE(Utf16PutCodePoint(s, pos, 0x110000));
  EXPECT_EQ(s, (std::u16string{0xD83D, 0xDE00, 0xFFFD}));
  // The pair filled units 1 and 2 and the replacement unit 3, so the position is now 4, past the
  // end.
  EXPECT_FALSE(Utf16PutCodePoint(s, pos, 0x41));
  std::u16string one(1, u'.');
  pos = 1;
  // A pair needs two units and one is left; no half pair may be written.
  EXPECT_FALSE(Utf16PutCodePoint(one, pos, 0x10000));
  EXPECT_EQ(one, u".");
  pos = 1;
  ASSERT_TRUE(Utf16PutCodePoint(one, pos, 0xDC00));  // surrogate values are written as they are
  EXPECT_EQ(one[0], 0xDC00);
}

TEST(StringConversion, WholeStrings) {
  EXPECT_EQ(StringToUtf8(u""), "");
  EXPECT_EQ(Utf8ToString(""), u"");
  EXPECT_EQ(StringToUtf8(u"a\u20AC\xD83D\xDE00"), "a\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToString("a\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u20AC\xD83D\xDE00");
  EXPECT_EQ(Utf8ToString("\x80" "b\xC3"), u"\xFFFD" u"b\xFFFD");
  EXPECT_EQ(StringToUtf8(std::u16string{0xD83D, 'x'}), "\xEF\xBF\xBDx");
  // A six-byte form beyond UTF-16 becomes one replacement unit.
  EXPECT_EQ(Utf8ToString("\xFD\xBF\xBF\xBF\xBF\xBF"), u"\xFFFD");
  EXPECT_EQ(Utf8ToWideString(WideStringToUtf8(u"\u00E9t\u00E9")), u"\u00E9t\u00E9");
}

TEST(WexkitExceptions, MessagesAndHierarchy) {
  EWexkitUnexpectedEOSequenceError eos;
  EXPECT_EQ(eos.Message(), u"Unexpected end of sequence");
  // These bindings compile only while each class derives from the next, which handlers catching a
  // base type rely on.
  const EWexkitStringConversionError& asConversion = eos;
  const EWexkitError& asBase = asConversion;
  const fw::Exception& asFramework = asBase;
  EXPECT_STREQ(asFramework.what(), "Unexpected end of sequence");
  EXPECT_EQ(EWexkitError(u"%s=%d", {u"x", 3}).Message(), u"x=3");
}

TEST(WexkitBase, AnsiReplacementCharacterIsLoaded) {
  InitializeWexkitBase();
  EXPECT_EQ(AnsiReplacementCharacter(), '?');
}

TEST(WexkitWin32Error, TakesTheLastOsError) {
  // Set immediately before the construction, because the exception picks up the last OS error and
  // another system call in between could replace it.
  fw::os::SetLastOsError(5);
  EWexkitWin32Error e(u"while %s", {u"opening"});
  EXPECT_EQ(e.Win32ErrorCode(), 5u);
  EXPECT_EQ(e.Win32ErrorText(), fw::os::SysErrorMessage(5));
  EXPECT_FALSE(e.Win32ErrorText().empty());
  EXPECT_EQ(e.Message(), u"Win32 error: " + fw::os::SysErrorMessage(5) + u" (5)\r\nwhile opening");
  const EWexkitError& base = e;
  EXPECT_EQ(base.Message(), e.Message());
}
