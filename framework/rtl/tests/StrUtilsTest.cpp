/*
 * Tests the conversions between text and numbers or booleans, then the helpers for trimming,
 * comparing, quoting and replacing text, and last the splitting of file names. Most conversions
 * are driven by tables that mix accepted and rejected input, with the text streamed into the
 * failure message. Number formats are checked against explicit settings as well as the defaults,
 * so that a separator taken from the wrong place shows up. Errors of the raising variants are
 * compared by their full message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/rtl/StrUtils.h"

using namespace fw;

namespace {

// Returns the message of the EConvertError that f raises. If f raises nothing, the marker text
// makes the comparison fail visibly; an exception of another type passes through and fails the
// test.
template <typename F>
UnicodeString ConvertErrorOf(F f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return u"(no error)";
}

}  // namespace

TEST(IntText, ToStrAndHex) {
  EXPECT_EQ(IntToStr(0), u"0");
  // Written as a subtraction because 2147483648 does not fit an int: the negated literal would
  // have a wider type and choose another overload.
  EXPECT_EQ(IntToStr(-2147483647 - 1), u"-2147483648");
  EXPECT_EQ(IntToStr(std::numeric_limits<Int64>::min()), u"-9223372036854775808");
  EXPECT_EQ(IntToStr(std::numeric_limits<UInt64>::max()), u"18446744073709551615");
  EXPECT_EQ(IntToStr(size_t{42}), u"42");
  EXPECT_EQ(IntToHex(255, 4), u"00FF");
  EXPECT_EQ(IntToHex(0xABCDEF, 2), u"ABCDEF");
  // The digit count is only a minimum. A negative number appears in two's complement at the width
  // of its type, so -1 gives 8 digits as int and 16 as Int64.
  EXPECT_EQ(IntToHex(-1, 2), u"FFFFFFFF");
  EXPECT_EQ(IntToHex(Int64{-1}, 2), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(Byte{10}, 2), u"0A");
}

TEST(IntText, StrToIntAcceptsAndRejects) {
  struct Case { const char16_t* text; bool ok; Int64 value; };
  // Leading blanks are skipped but a trailing one is refused. The range depends on the notation:
  // decimal 2147483648 is too large, whereas $FFFFFFFF is taken as a 32-bit pattern and gives -1,
  // and only a ninth digit overflows.
  const Case cases[] = {
      {u"0", true, 0},           {u"  42", true, 42},          {u"-17", true, -17},
      {u"+5", true, 5},          {u"$FF", true, 255},          {u"0x1f", true, 31},
      {u"-$10", true, -16},      {u"2147483647", true, 2147483647},
      {u"-2147483648", true, -2147483647 - 1},
      {u"$FFFFFFFF", true, -1},  // hexadecimal uses all 32 bits
      {u"2147483648", false, 0}, {u"$100000000", false, 0},  {u"", false, 0},
      {u"12 ", false, 0},        {u"1.5", false, 0},         {u"abc", false, 0},
      {u"-", false, 0},          {u"$", false, 0},           {u"1e3", false, 0},
  };
  for (const auto& c : cases) {
    // A starting value that no row expects, so the failing rows can prove that v was not written.
    int v = 12345;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value) << ToUtf8(c.text);
    } else {
      EXPECT_EQ(v, 12345) << "untouched on failure";
    }
  }
  EXPECT_EQ(StrToInt64(u"-9223372036854775808"), std::numeric_limits<Int64>::min());
  EXPECT_EQ(StrToInt64(u"9223372036854775807"), std::numeric_limits<Int64>::max());
  EXPECT_EQ(StrToInt64(u"$FFFFFFFFFFFFFFFF"), -1);
  // One above the largest Int64, so the default is returned instead of a wrapped value.
  EXPECT_EQ(StrToInt64Def(u"9223372036854775808", 7), 7);
  EXPECT_EQ(StrToIntDef(u"x", -3), -3);
  EXPECT_EQ(ConvertErrorOf([] { StrToInt(u"12a"); }), u"'12a' is not a valid integer value");
  EXPECT_EQ(ConvertErrorOf([] { StrToInt64(u""); }), u"'' is not a valid integer value");
}

TEST(FloatText, FloatToStrShortestFifteenDigits) {
  struct Case { double value; const char16_t* text; };
  // Rounding to 15 significant digits hides the binary error of 0.1 + 0.2. Plain notation holds
  // from 0.0001 up to 15 integer digits: 100000000000000 is written out, while 1e15 and 0.00001
  // switch to an exponent without padding or plus sign.
  const Case cases[] = {
      {0.0, u"0"},
      {1.0, u"1"},
      {-2.5, u"-2.5"},
      {0.1, u"0.1"},
      {1.0 / 3.0, u"0.333333333333333"},
      {2.0 / 3.0, u"0.666666666666667"},
      {0.1 + 0.2, u"0.3"},
      {123456.789, u"123456.789"},
      {0.0001, u"0.0001"},
      {0.00001, u"1E-5"},
      {1.5e-7, u"1.5E-7"},
      {100000000000000.0, u"100000000000000"},
      {1e15, u"1E15"},
      {1.25e20, u"1.25E20"},
      {123456789012345678.0, u"1.23456789012346E17"},
      {-0.000123, u"-0.000123"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
  TFormatSettings fs;
  fs.DecimalSeparator = u',';
  EXPECT_EQ(FloatToStr(-1234.5, fs), u"-1234,5");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), u"NAN");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), u"-INF");
}

TEST(FloatText, CurrToStrKeepsEveryDigitOfTheAmount) {
  struct Case { double value; const char16_t* text; };
  // Amounts are rounded to four decimals, so 0.99996 becomes 1 and -0.00004 becomes 0 without a
  // sign. 123456789012.3456 has 16 digits, one more than FloatToStr keeps, which is the difference
  // this function makes.
  const Case cases[] = {
      {0.0, u"0"},
      {-0.00004, u"0"},
      {123456789012.3456, u"123456789012.3456"},
      {-123456789012.3456, u"-123456789012.3456"},
      {922337203685477.0, u"922337203685477"},
      {-922337203685477.0, u"-922337203685477"},
      {0.99996, u"1"},
      {12.5, u"12.5"},
      {0.0203, u"0.0203"},
      {1e15, u"1E15"},  // beyond the currency range: as FloatToStr
      {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(CurrToStr(c.value), c.text) << c.value;
  TFormatSettings fs;
  fs.DecimalSeparator = u',';
  EXPECT_EQ(CurrToStr(-1234.5678, fs), u"-1234,5678");
}

TEST(FloatText, FloatToStrFFormats) {
  struct Case { double value; TFloatFormat format; int precision, digits; const char16_t* text; };
  // The meaning of digits depends on the format: for general and exponent it is the minimum number
  // of exponent digits, so 4 gives E0020, and for the others the number of decimals. Precision
  // limits the significant digits in all of them, so 123.456 fixed with precision 3 keeps 123 and
  // fills the decimals with zeros.
  const Case cases[] = {
      {1.5e20, TFloatFormat::ffGeneral, 15, 0, u"1.5E20"},
      {1.5e20, TFloatFormat::ffGeneral, 15, 4, u"1.5E0020"},
      {-1.5e-7, TFloatFormat::ffGeneral, 15, 2, u"-1.5E-07"},
      {123.456, TFloatFormat::ffGeneral, 4, 0, u"123.5"},
      {123.456, TFloatFormat::ffGeneral, 2, 0, u"1.2E2"},
      {123.456, TFloatFormat::ffExponent, 4, 0, u"1.235E+2"},
      {123.456, TFloatFormat::ffExponent, 4, 4, u"1.235E+0002"},
      {-0.5, TFloatFormat::ffExponent, 1, 2, u"-5E-01"},
      {123.456, TFloatFormat::ffFixed, 18, 1, u"123.5"},
      {123.456, TFloatFormat::ffFixed, 3, 2, u"123.00"},  // three significant digits
      {123.456, TFloatFormat::ffFixed, 2, 2, u"1.2E2"},   // too many integer digits
      {1234.5, TFloatFormat::ffNumber, 18, 0, u"1,235"},
      {-1234.5, TFloatFormat::ffCurrency, 18, 1, u"(\u00A41,234.5)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(FloatToStrF(c.value, c.format, c.precision, c.digits)), ToUtf8(c.text)) << c.value;
  }
  // Infinity gets neither currency symbol nor decimals.
  EXPECT_EQ(FloatToStrF(std::numeric_limits<double>::infinity(), TFloatFormat::ffCurrency, 18, 2), u"INF");
}

TEST(FloatText, StrToFloatUsesTheGivenSeparator) {
  TFormatSettings comma;
  comma.DecimalSeparator = u',';
  comma.ThousandSeparator = u'.';
  // The settings are held by reference, so comma and inv must outlive the table.
  struct Case { const char16_t* text; const TFormatSettings& fs; bool ok; double value; };
  const TFormatSettings inv = TFormatSettings::Invariant();
  // Blanks are accepted on both sides, unlike for integers, but thousand separators are not. Too
  // large an exponent is an error, while one too small quietly gives 0.
  const Case cases[] = {
      {u"1.5", inv, true, 1.5},       {u"1,5", comma, true, 1.5},     {u"1,5", inv, false, 0},
      {u"1.5", comma, false, 0},      {u" -2.25 ", inv, true, -2.25}, {u"+3", inv, true, 3},
      {u".5", inv, true, 0.5},        {u"5.", inv, true, 5},          {u"1e3", inv, true, 1000},
      {u"2.5E-2", inv, true, 0.025},  {u"1E+2", inv, true, 100},      {u"1e", inv, false, 0},
      {u"", inv, false, 0},           {u".", inv, false, 0},          {u"1.2.3", inv, false, 0},
      {u"1,000.5", inv, false, 0},    {u"abc", inv, false, 0},        {u"1e999", inv, false, 0},
      {u"1e-999", inv, true, 0},      {u"0x10", inv, false, 0},       {u"INF", inv, false, 0},
  };
  for (const auto& c : cases) {
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.text, v, c.fs), c.ok) << ToUtf8(c.text);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << ToUtf8(c.text);
    }
  }
  EXPECT_EQ(ConvertErrorOf([&] { StrToFloat(u"1,5", inv); }), u"'1,5' is not a valid floating point value");
  EXPECT_DOUBLE_EQ(StrToFloatDef(u"x", 4.5), 4.5);
  // Round trip through the shortest text.
  for (double v : {0.1, 1.0 / 7.0, 6.02214076e23, -1e-300, 12345.678}) {
    // FloatToStr keeps 15 digits, so 1.0 / 7.0 does not come back as the same double. The
    // comparison is therefore with the value of the shortened text as std::stod reads it, not with
    // v.
    EXPECT_DOUBLE_EQ(StrToFloat(FloatToStr(v, comma), comma), std::stod(ToUtf8(FloatToStr(v)))) << v;
  }
}

TEST(BoolText, WordAndNumberForms) {
  EXPECT_EQ(BoolToStr(true, true), u"True");
  EXPECT_EQ(BoolToStr(false, true), u"False");
  // Without the word form true is written as -1. Reading is wider: any of the words in either
  // case, or a number, where 5 counts as true.
  EXPECT_EQ(BoolToStr(true), u"-1");
  EXPECT_TRUE(StrToBool(u"true"));
  EXPECT_TRUE(StrToBool(u"5"));
  EXPECT_FALSE(StrToBool(u"FALSE"));
  EXPECT_FALSE(StrToBool(u"0"));
  EXPECT_EQ(ConvertErrorOf([] { StrToBool(u"yes"); }), u"'yes' is not a valid boolean value");
}

TEST(Text, TrimCaseCompare) {
  EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
  EXPECT_EQ(TrimLeft(u"  x "), u"x ");
  EXPECT_EQ(TrimRight(u"  x "), u"  x");
  EXPECT_EQ(Trim(u"   "), u"");
  EXPECT_EQ(UpperCase(u"abc\u00e4z"), u"ABC\u00e4Z");  // ASCII only
  EXPECT_EQ(LowerCase(u"ABC\u00c4Z"), u"abc\u00c4z");
  EXPECT_LT(CompareStr(u"B", u"a"), 0);  // ordinal
  // CompareText folds the case first, so B sorts after a, the opposite of the ordinal result
  // above.
  EXPECT_GT(CompareText(u"B", u"a"), 0);
  EXPECT_EQ(CompareText(u"Hello", u"hELLO"), 0);
  EXPECT_LT(CompareText(u"abc", u"abcd"), 0);
  EXPECT_GT(CompareText(u"a_", u"aa"), 0);  // letters fold to upper case, below "_"
  EXPECT_TRUE(SameText(u"Registry", u"REGISTRY"));
  EXPECT_FALSE(SameText(u"\u00e4", u"\u00c4"));
}

TEST(Text, QuotingAndReplace) {
  EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
  EXPECT_EQ(QuotedStr(u"a\"b", u'"'), u"\"a\"\"b\"");
  size_t pos = 0;
  EXPECT_EQ(ExtractQuotedStr(u"\"a\"\"b\",c", pos, u'"'), u"a\"b");
  // The position ends just behind the closing quote: the quoted part takes six characters, its
  // doubled quote included, so 6 is the index of the comma. Without a closing quote the rest of
  // the text is taken, as the next call shows.
  EXPECT_EQ(pos, 6u);
  pos = 0;
  EXPECT_EQ(ExtractQuotedStr(u"\"open", pos, u'"'), u"open");
  EXPECT_EQ(StringReplace(u"aXbXc", u"X", u"--"), u"a--bXc");
  EXPECT_EQ(StringReplace(u"aXbxc", u"x", u"", {TReplaceFlag::rfReplaceAll, TReplaceFlag::rfIgnoreCase}), u"abc");
  // The search goes on behind each match, so the first two letters become "b" and the single "a"
  // left over stays.
  EXPECT_EQ(StringReplace(u"aaa", u"aa", u"b", {TReplaceFlag::rfReplaceAll}), u"ba");
  // An empty pattern matches nowhere and leaves the text as it is.
  EXPECT_EQ(StringReplace(u"abc", u"", u"x", {TReplaceFlag::rfReplaceAll}), u"abc");
}

TEST(FileNames, WindowsAndNativePaths) {
  struct Case { const char16_t* name; const char16_t* path; const char16_t* file; const char16_t* ext; const char16_t* dir; };
  // The path keeps its final delimiter and the directory drops it, except at a root: "C:\" stays
  // whole, since "C:" alone means the current folder of that drive. A drive colon ends the path as
  // well, and a dot in a folder name, as in dir.d, is not taken for an extension.
  const Case cases[] = {
      {u"C:\\dir\\file.txt", u"C:\\dir\\", u"file.txt", u".txt", u"C:\\dir"},
      {u"C:\\file", u"C:\\", u"file", u"", u"C:\\"},
      {u"C:file.a.b", u"C:", u"file.a.b", u".b", u"C:"},
      {u"\\\\server\\share\\x", u"\\\\server\\share\\", u"x", u"", u"\\\\server\\share"},
      {u"/tmp/dir.d/file", u"/tmp/dir.d/", u"file", u"", u"/tmp/dir.d"},
      {u"name.ext", u"", u"name.ext", u".ext", u""},
      {u"C:\\dir\\", u"C:\\dir\\", u"", u"", u"C:\\dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << ToUtf8(c.name);
    EXPECT_EQ(ExtractFileName(c.name), c.file) << ToUtf8(c.name);
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << ToUtf8(c.name);
    EXPECT_EQ(ExtractFileDir(c.name), c.dir) << ToUtf8(c.name);
  }
  EXPECT_EQ(ChangeFileExt(u"C:\\a.b\\file.txt", u".bak"), u"C:\\a.b\\file.bak");
  // The dot in the folder a.b must be left alone: the name has no extension, so the new one is
  // appended.
  EXPECT_EQ(ChangeFileExt(u"C:\\a.b\\file", u".bak"), u"C:\\a.b\\file.bak");
  EXPECT_EQ(ChangeFileExt(u"x.crv", u""), u"x");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:\\Data"), u"C:\\Data\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:"), u"C:\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:\\Data\\"), u"C:\\Data\\");
  // The delimiter added follows the style of the path, a slash here and a backslash for the drive
  // paths above. One already present is not doubled.
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/tmp/x"), u"/tmp/x/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/tmp/x/"), u"/tmp/x/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"C:\\Data\\"), u"C:\\Data");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/tmp"), u"/tmp");
}
