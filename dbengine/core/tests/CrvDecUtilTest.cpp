/*
 * Checks the conversion of bytes to and from text formats, and the small byte helpers beside them.
 * EncodeToTextFormat and DecodeFromTextFormat find a format by its id in a registered list and
 * hand the work to that format's BinaryToText or TextToBinary. The list is shared by all tests
 * here. The registration test replaces one entry and puts it back, but the format it adds stays in
 * the list. Other tests therefore rely on the first six entries and not on the exact length.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/core/CrvDecUtil.h"

namespace crv::testing::dec_util {

using namespace crv;

namespace {

// Calls the format directly, without the look-up by id and the text check of DecodeFromTextFormat,
// so a test can tell the two paths apart.
std::string Decode(TStringFormatClass format, std::string_view text) {
  return format->TextToBinary(text.data(), static_cast<Int32>(text.size()));
}

std::string Encode(TStringFormatClass format, std::string_view bytes) {
  return format->BinaryToText(bytes.data(), static_cast<Int32>(bytes.size()));
}

// Turns an expected EStringFormat into its message for comparison. Any other exception passes
// through and fails the test, and a call that does not throw gives a text that matches no expected
// message.
template <class Fn>
std::string ErrorOf(Fn fn) {
  try {
    fn();
  } catch (const EStringFormat& e) {
    return e.what();
  }
  return "(no error)";
}

// Makes a repeatable pattern that covers high and low byte values: 13, 110, 207, then 304, which
// is cut to 48.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 97 + 13);
  return s;
}

}  // namespace

TEST(CrvDecUtil, RegisteredFormats) {
  struct Row { Int32 id; const char* className; const char16_t* name; };
  const Row rows[] = {
      {1, "TStringFormat", u"copy Input to Output"},
      {16, "TStringFormat_HEX", u"Hexadecimal"},
      {1016, "TStringFormat_HEXL", u"Hexadecimal lowercase"},
      {4196, "TStringFormat_MIME64", u"MIME Base 64"},
      {21845, "TStringFormat_UU", u"UU Coding"},
      {22616, "TStringFormat_XX", u"XX Coding"},
  };
  const auto& list = RegisteredTextFormats();
  // At least six, not exactly six, because the registration test may already have added another.
  ASSERT_GE(list.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list[i]->GetFormatID(), rows[i].id);
    EXPECT_STREQ(list[i]->ClassName(), rows[i].className);
    EXPECT_EQ(list[i]->GetFormatName(), rows[i].name);
    // The look-up must give the very object in the list, not an equal one.
    EXPECT_EQ(FindStringFormat(rows[i].id), list[i]);
  }
  EXPECT_EQ(DefaultTextFormatId(), 4196);
  // The id -1 selects the default format, while an id that is not registered gives null rather
  // than an error.
  EXPECT_EQ(FindStringFormat(-1), TStringFormat_MIME64::Class());
  EXPECT_EQ(FindStringFormat(5), nullptr);
}

TEST(CrvDecUtil, Hexadecimal) {
  struct Case { const char* text; std::string bytes; };
  const Case cases[] = {
      {"0x1f", "\x1f"},
      {"$1F", "\x1f"},
      {"1F", "\x1f"},
      {"1F2", "\x1f"},                       // the unpaired digit is dropped
      {"1F 2A-3b", "\x1f\x2a\x3b"},
      {"(de,AD;bE:eF)", "\xde\xad\xbe\xef"},
      {"ab$12", "\x12"},                     // the first mark starts the data afresh
      {"0x12x34", "\x12\x34"},               // later marks are skipped
      {"", ""},
  };
  // Both classes read digits of either case; they differ in what they write.
  for (TStringFormatClass format : {TStringFormat_HEX::Class(), TStringFormat_HEXL::Class()}) {
    for (const auto& c : cases) EXPECT_EQ(Decode(format, c.text), c.bytes) << format->ClassName() << " " << c.text;
  }
  // The length is given because the data begins with a zero byte, at which a plain literal would
  // end and leave an empty string.
  const std::string bytes("\x00\xab\xff", 3);
  EXPECT_EQ(Encode(TStringFormat_HEX::Class(), bytes), "00ABFF");
  EXPECT_EQ(Encode(TStringFormat_HEXL::Class(), bytes), "00abff");
  EXPECT_EQ(DecodeFromTextFormat("00abff", 1016), bytes);
  EXPECT_EQ(DecodeFromTextFormat("{00-AB, FF}", 16), bytes);
  // Characters outside the table are refused before decoding.
  EXPECT_EQ(ErrorOf([] { DecodeFromTextFormat("1G", 16); }), "Input is not an valid Hexadecimal Format.");
  EXPECT_EQ(ErrorOf([] { DecodeFromTextFormat("1!", 1016); }), "Input is not an valid Hexadecimal lowercase Format.");
}

TEST(CrvDecUtil, Base64) {
  const TStringFormatClass mime = TStringFormat_MIME64::Class();
  struct Case { const char* text; std::string bytes; };
  // Missing pads are tolerated: "QUI" and "QUI=" both give two bytes. Blanks and line breaks are
  // skipped.
  const Case cases[] = {
      {"QUJD", "ABC"},   {"QUI", "AB"},    {"QUI=", "AB"},  {"QQ==", "A"},  {"QQ", "A"},
      {"Q U J D", "ABC"}, {"QU\r\nJD", "ABC"}, {"QUJDRA==", "ABCD"}, {"", ""},
      // Pads alone must not give a negative length: nothing comes out.
      {"=", ""},  {"==", ""}, {"===", ""}, {"====", ""}, {"A=", ""}, {"=====", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(mime, c.text), c.bytes) << c.text;
  EXPECT_EQ(Encode(mime, "A"), "QQ==");
  EXPECT_EQ(Encode(mime, "AB"), "QUI=");
  EXPECT_EQ(Encode(mime, "ABC"), "QUJD");
  // These two bytes split into the six-bit values 62, 63 and 60, so the last two characters of the
  // alphabet are covered too.
  EXPECT_EQ(Encode(mime, "\xfb\xff"), "+/8=");
  // Lengths from 0 to 39 cover all three remainders of a division by 3, and with them each form of
  // padding.
  for (size_t n = 0; n < 40; ++n) EXPECT_EQ(Decode(mime, Encode(mime, Bytes(n))), Bytes(n)) << n;
  EXPECT_EQ(DecodeFromTextFormat("=", 4196), "");
  EXPECT_EQ(ErrorOf([] { DecodeFromTextFormat("QU#D", 4196); }), "Input is not an valid MIME Base 64 Format.");
}

TEST(CrvDecUtil, UUAndXX) {
  const TStringFormatClass uu = TStringFormat_UU::Class();
  const TStringFormatClass xx = TStringFormat_XX::Class();
  const std::string data = Bytes(46);
  const std::string text = Encode(uu, data);
  // A line is one count character followed by four characters for every three bytes. 45 bytes give
  // 1 + 60 = 61 characters, and the single byte left over gives 1 + 4 = 5.
  ASSERT_EQ(text.size(), 61u + 5u);  // a line of 45 bytes, a line of 1
  // The count character is 32 plus the number of bytes in the line: 32 + 45 is 'M', and 32 + 1 is
  // '!'.
  EXPECT_EQ(text[0], 'M');
  EXPECT_EQ(text[61], '!');
  EXPECT_EQ(Decode(uu, text), data);
  EXPECT_TRUE(uu->IsValidText(text.data(), static_cast<Int32>(text.size()), 1));
  EXPECT_EQ(Encode(uu, ""), "");
  EXPECT_EQ(Encode(uu, "Cat"), "#0V%T");

  // The sizes lie around the line limit of 45 bytes, where a full line ends and a new count
  // character begins.
  for (size_t n : {0, 1, 2, 3, 44, 45, 46, 90, 91, 200}) {
    EXPECT_EQ(Decode(uu, Encode(uu, Bytes(n))), Bytes(n)) << n;
    EXPECT_EQ(Decode(xx, Encode(xx, Bytes(n))), Bytes(n)) << n;
    EXPECT_EQ(DecodeFromTextFormat(EncodeToTextFormat(Bytes(n), 22616), 22616), Bytes(n)) << n;
  }
  EXPECT_EQ(Encode(xx, "Cat"), "1Eq3o");
  // Separators between groups are skipped; not at a line start.
  EXPECT_EQ(Decode(uu, "#0V %T"), "Cat");

  // A line must start with its count character, so a blank in front is refused by the check, by
  // direct decoding and by decoding through the id.
  const std::string blankFirst = " " + text;
  EXPECT_FALSE(uu->IsValidText(blankFirst.data(), static_cast<Int32>(blankFirst.size()), 1));
  EXPECT_EQ(ErrorOf([&] { Decode(uu, blankFirst); }), "Input is not an valid UU Coding Format.");
  EXPECT_EQ(ErrorOf([&] { DecodeFromTextFormat(blankFirst, 21845); }), "Input is not an valid UU Coding Format.");
  // 'N' would announce 46 bytes, and no data follows it.
  EXPECT_EQ(ErrorOf([] { DecodeFromTextFormat("N", 21845); }), "Input is not an valid UU Coding Format.");
  // A line cut short is refused rather than read past its end.
  EXPECT_EQ(ErrorOf([] { TStringFormat_UU::Class()->TextToBinary("#0V", 3); }),
            "Input is not an valid UU Coding Format.");
  EXPECT_FALSE(uu->IsValidText("#0V", 3, 1));
  // The group itself is complete; it is the line break after it that fails the check.
  EXPECT_FALSE(uu->IsValidText("#0V%T\r\n", 7, 1));
  EXPECT_EQ(ErrorOf([] { Decode(TStringFormat_XX::Class(), "~"); }), "Input is not an valid XX Coding Format.");
}

TEST(CrvDecUtil, EncodeAndDecodeByFormatId) {
  const char* text = "abc";
  // Format id 0, a null pointer and a length of zero each give an empty text without an error.
  EXPECT_EQ(EncodeToTextFormat(text, 3, 0), "");
  EXPECT_EQ(EncodeToTextFormat(nullptr, 3, 16), "");
  EXPECT_EQ(EncodeToTextFormat(text, 0, 16), "");
  EXPECT_EQ(EncodeToTextFormat(text, -1, 16), "616263");  // up to the terminating zero
  EXPECT_EQ(EncodeToTextFormat(text, 3, -1), "YWJj");     // the default format
  EXPECT_EQ(EncodeToTextFormat(text, 3, 1), "abc");
  EXPECT_EQ(DecodeFromTextFormat("616263", -1, 16), "abc");
  // An id that is not registered raises here, with the id in the message, whereas FindStringFormat
  // answers null.
  EXPECT_EQ(ErrorOf([&] { EncodeToTextFormat(text, 3, 5); }), "String Format \"5\" not exists.");
  EXPECT_EQ(ErrorOf([] { DecodeFromTextFormat("abc", 3, 77); }), "String Format \"77\" not exists.");
}

namespace {

// A replacement for the hexadecimal format that marks its output.
class TMarkedHex : public TStringFormat_HEX {
 public:
  // The id is inherited from TStringFormat_HEX, so registering this class takes over entry 16. The
  // leading mark shows which of the two did the encoding.
  RawByteString BinaryToText(const void* bytes, Int32 length) const override {
    return "#" + TStringFormat_HEX::BinaryToText(bytes, length);
  }
  const char* ClassName() const override { return "TMarkedHex"; }
};

class TNewFormat : public TStringFormat {
 public:
  // No registered format has this id, so the class is appended to the list.
  Int32 GetFormatID() const override { return 777; }
};

class TUnlisted : public TStringFormat {
 public:
  // A format that answers -1 is passed over by the registration.
  Int32 GetFormatID() const override { return -1; }
};

}  // namespace

TEST(CrvDecUtil, RegisterTextFormats) {
  // The list keeps pointers to these objects, and the added one stays in it after the test. They
  // are static so that they outlive the test body.
  static const TMarkedHex marked;
  static const TNewFormat added;
  static const TUnlisted unlisted;
  const size_t count = RegisteredTextFormats().size();
  RegisterTextFormats({&marked, &added, &unlisted});
  // Of the three, one replaces an entry, one is appended and one is left out, so the list grows by
  // one.
  EXPECT_EQ(RegisteredTextFormats().size(), count + 1);
  EXPECT_EQ(RegisteredTextFormats()[1], &marked);  // replaced in place
  EXPECT_EQ(FindStringFormat(777), &added);
  EXPECT_EQ(EncodeToTextFormat("\x01", 1, 16), "#01");
  // Registering the standard class again replaces the marked one by id, which gives later tests
  // the usual hexadecimal output.
  RegisterTextFormats({TStringFormat_HEX::Class()});
  EXPECT_EQ(EncodeToTextFormat("\x01", 1, 16), "01");
}

namespace {

// Format classes that give no name of their own.
class TStringFormat_ROT13 : public TStringFormat {
 public:
  const char* ClassName() const override { return "TStringFormat_ROT13"; }
};
// With two underscores in the name the cut is made at the first, so the rest keeps its own:
// "Base_32".
class TMy_Base_32 : public TStringFormat {
 public:
  const char* ClassName() const override { return "TMy_Base_32"; }
};
// Without an underscore there is nothing to cut, and the whole class name is the answer.
class TPlainNamed : public TStringFormat {
 public:
  const char* ClassName() const override { return "TPlainNamed"; }
};

}  // namespace

TEST(CrvDecUtil, UnnamedFormatAnswersItsClassNameAfterTheFirstUnderscore) {
  static const TStringFormat_ROT13 rot13;
  static const TMy_Base_32 base32;
  static const TPlainNamed plain;
  EXPECT_EQ(rot13.GetFormatName(), u"ROT13");
  EXPECT_EQ(base32.GetFormatName(), u"Base_32");
  EXPECT_EQ(plain.GetFormatName(), u"TPlainNamed");
  // The base class itself has a name of its own and does not follow the rule for unnamed classes.
  EXPECT_EQ(TStringFormat::Class()->GetFormatName(), u"copy Input to Output");
}

TEST(CrvDecUtil, ByteHelpers) {
  Byte a[5] = {1, 2, 3, 4, 5};
  const Byte b[5] = {0xFF, 0x0F, 3, 0, 1};
  // The target may be one of the sources. The first byte is 1 xor 0xFF = 0xFE.
  XorBlocks(a, b, 5, a);
  EXPECT_EQ(std::memcmp(a, "\xFE\x0D\x00\x04\x04", 5), 0);

  EXPECT_EQ(CompareBytes("abc", "abc", 3), 0);
  EXPECT_EQ(CompareBytes("abc", "abd", 3), -1);
  // Bytes are compared as unsigned, and the result is the difference of the first unequal pair:
  // 255 - 1 = 254. With signed bytes the order would be reversed.
  EXPECT_EQ(CompareBytes("\xFF", "\x01", 1), 254);
  EXPECT_EQ(CompareBytes("abc", "xyz", 0), 0);

  EXPECT_EQ(IndexOfByte('c', "abcabc", 6), 2);
  // The search covers the given two bytes only and stops before the 'c' at index 2.
  EXPECT_EQ(IndexOfByte('c', "abcabc", 2), -1);
  EXPECT_EQ(IndexOfByte('z', "abc", 3), -1);

  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateRight32(0x80000001u, 4), 0x18000000u);
  // Rotation by zero must leave the value alone; a plain shift by 32 - 0 would be undefined.
  EXPECT_EQ(RotateLeft32(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  Byte words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The count is in words of four bytes, not in bytes, and the buffer may be converted in place.
  SwapBytes32Buffer(words, words, 2);
  EXPECT_EQ(std::memcmp(words, "\x04\x03\x02\x01\x08\x07\x06\x05", 8), 0);
  EXPECT_GE(ProcessorFamily(), 3);
}

TEST(CrvDecUtil, RandomizeBuffer) {
  Byte first[4] = {0, 0, 0, 0};
  // (1 xor 0) * 134775813 + 1 = 0x08088406: the byte takes the top 8 bits.
  Int32 seed = RandomizeBuffer(1, first, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(seed), 0x08088406u);
  EXPECT_EQ(first[0], 0x08);

  Byte x[32], y[32];
  // Each output byte depends on the byte that was there before as well as on the seed, so both
  // buffers need the same content for equal results.
  for (int i = 0; i < 32; ++i) x[i] = y[i] = static_cast<Byte>(i);
  const Int32 sx = RandomizeBuffer(12345, x, 32);
  const Int32 sy = RandomizeBuffer(12345, y, 32);
  EXPECT_EQ(sx, sy);
  EXPECT_EQ(std::memcmp(x, y, 32), 0);
  // Without a buffer nothing is generated and the seed comes back unchanged.
  EXPECT_EQ(RandomizeBuffer(99, nullptr, 32), 99);
}

TEST(CrvDecUtil, SelfTestInput) {
  const Byte* p = SelfTestInput();
  for (int i = 0; i < kSelfTestInputSize; ++i) EXPECT_EQ(p[i], i);
}

}  // namespace crv::testing::dec_util
