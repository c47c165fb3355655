/*
 * Checks how field objects convert, limit and store their values. Fields without a data set hold a
 * value of their own, and the tests compare its raw bytes with the expected native form before
 * reading it back. Fields of a data set go through its record buffers instead: a record is
 * appended or edited, the fields are set, and the values are read after Post. Sizes, ranges, null
 * values and text conversion are tested at their limits, because those are the places where the
 * read paths differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "framework/db/Fields.h"
#include "framework/os/Os.h"
#include "framework/db/tests/MemDataSet.h"
#include "framework/rtl/DateUtils.h"
#include "framework/db/tests/ExpectDatabaseError.h"

using namespace fw;
using fw::testing::ExpectDatabaseError;

namespace {


// Passing true asks for the native record form; the date test shows that false gives a plain
// date-time value instead. The check is EXPECT_TRUE because fatal gtest assertions cannot be used
// in a function that returns a value, so after a failed read the caller still gets whatever data
// holds.
TBytes Native(const TField& field) {
  TBytes data;
  EXPECT_TRUE(field.GetData(data, true));
  return data;
}

// Builds the expected bytes low byte first, independent of the machine: 730120 is 0x000B2408 and
// gives 08 24 0B 00. The cast to unsigned keeps the shifts well defined for negative values.
TBytes Le32(Int32 v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<Byte>(u), static_cast<Byte>(u >> 8), static_cast<Byte>(u >> 16), static_cast<Byte>(u >> 24)};
}

}  // namespace

TEST(FieldClasses, EveryMappedTypeHasItsFieldClass) {
  struct Case {
    TFieldType type;
    const char16_t* className;
    Int32 dataSize;
    bool blob;
  };
  // The sizes are those of newly created fields. A string field needs one byte more than its size,
  // so 21 stands for 20 characters and 39 for the 38 of a GUID; wide strings use two bytes per
  // unit, (20 + 1) * 2 = 42. Blob fields report 0.
  const Case cases[] = {
      {ftString, u"TStringField", 21, false},        {ftFixedChar, u"TStringField", 21, false},
      {ftGuid, u"TGuidField", 39, false},            {ftWideString, u"TWideStringField", 42, false},
      {ftFixedWideChar, u"TWideStringField", 42, false}, {ftSmallint, u"TSmallintField", 2, false},
      {ftInteger, u"TIntegerField", 4, false},       {ftWord, u"TWordField", 2, false},
      {ftAutoInc, u"TAutoIncField", 4, false},       {ftLargeint, u"TLargeintField", 8, false},
      {ftBoolean, u"TBooleanField", 2, false},       {ftFloat, u"TFloatField", 8, false},
      {ftCurrency, u"TCurrencyField", 8, false},     {ftBCD, u"TBCDField", 8, false},
      {ftDate, u"TDateField", 4, false},             {ftTime, u"TTimeField", 4, false},
      {ftDateTime, u"TDateTimeField", 8, false},     {ftTimeStamp, u"TSQLTimeStampField", 16, false},
      {ftBytes, u"TBytesField", 16, false},          {ftVarBytes, u"TVarBytesField", 18, false},
      {ftBlob, u"TBlobField", 0, true},              {ftGraphic, u"TGraphicField", 0, true},
      {ftMemo, u"TMemoField", 0, true},              {ftFmtMemo, u"TMemoField", 0, true},
      {ftWideMemo, u"TWideMemoField", 0, true},      {ftParadoxOle, u"TBlobField", 0, true},
      {ftTypedBinary, u"TBlobField", 0, true},       {ftOraClob, u"TBlobField", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(FieldTypeName(c.type)));
    std::unique_ptr<TField> field = CreateFieldOfType(nullptr, c.type);
    // This must be a fatal check, since the lines below dereference the pointer.
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(IsSupportedFieldType(c.type));
    EXPECT_EQ(field->ClassName(), c.className);
    EXPECT_EQ(field->DataType(), c.type);
    EXPECT_EQ(field->DataSize(), c.dataSize);
    EXPECT_EQ(field->IsBlob(), c.blob);
    EXPECT_TRUE(field->IsNull());
  }
  // A type without a field class yields nullptr, not an exception, and IsSupportedFieldType has to
  // agree with that.
  for (TFieldType type : {ftUnknown, ftADT, ftVariant, ftCursor, ftDataSet, ftStream}) {
    EXPECT_EQ(CreateFieldOfType(nullptr, type), nullptr);
    EXPECT_FALSE(IsSupportedFieldType(type));
  }
}

TEST(FieldClasses, SmallIntegersKeepTheirRange) {
  TSmallintField small(nullptr);
  small.SetFieldName(u"S");
  small.SetAsInteger(-2);
  // -2 is 0xFFFE in 16 bits, stored low byte first.
  EXPECT_EQ(Native(small), (TBytes{0xFE, 0xFF}));
  EXPECT_EQ(small.AsInteger(), -2);
  ExpectDatabaseError([&] { small.SetAsInteger(40000); },
                      u"40000 is not a valid value for field 'S'. The allowed range is -32768 to 32767");
  TWordField word(nullptr);
  word.SetFieldName(u"W");
  word.SetAsInteger(65535);
  EXPECT_EQ(Native(word), (TBytes{0xFF, 0xFF}));
  EXPECT_EQ(word.AsInteger(), 65535);
  // The variant must carry the unsigned value; a signed 16-bit reading of the same bytes would
  // give -1.
  EXPECT_EQ(word.AsVariant().AsInteger(), 65535);
  ExpectDatabaseError([&] { word.SetValue(-1); }, u"-1 is not a valid value for field 'W'. The allowed range is 0 to 65535");
  // The rejected -1 leaves the earlier value in place.
  EXPECT_EQ(word.AsInteger(), 65535);
}

TEST(FieldClasses, FloatsBooleansStringsAndBytes) {
  TFloatField real(nullptr);
  real.SetFieldName(u"F");
  real.SetAsFloat(1.5);
  EXPECT_EQ(Native(real), (TBytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));  // IEEE 754 of 1.5
  EXPECT_EQ(real.AsString(), u"1.5");
  ExpectDatabaseError([&] { real.SetAsFloat(std::nan("")); }, u"'NAN' is not a valid value for field 'F'");

  TBooleanField flag(nullptr);
  flag.SetAsBoolean(true);
  EXPECT_EQ(Native(flag), (TBytes{1, 0}));
  EXPECT_EQ(flag.AsString(), u"True");
  // The low byte is zero here and only the high byte is set, so the field must test both bytes to
  // read this as true.
  flag.SetData(TBytes{0, 2});
  EXPECT_TRUE(flag.AsBoolean());

  TStringField text(nullptr);
  text.SetSize(5);
  text.SetAsString(u"abcdefg");
  // Seven characters are cut to the size of 5, and a terminating zero makes the sixth byte.
  EXPECT_EQ(Native(text), (TBytes{'a', 'b', 'c', 'd', 'e', 0}));
  // Reading stops at the first zero byte, so the "y" behind it is not part of the value.
  text.SetData(TBytes{'x', 0, 'y', 0, 0, 0});
  EXPECT_EQ(text.AsString(), u"x");
  EXPECT_EQ(TGuidField(nullptr).Size(), 38);

  TBytesField bytes(nullptr);
  bytes.SetSize(4);
  bytes.SetAsBytes({1, 2});
  // Short values are padded with zeros up to the field's size, and longer ones, as below, are cut
  // to it.
  EXPECT_EQ(bytes.AsBytes(), (TBytes{1, 2, 0, 0}));
  bytes.SetAsBytes({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(bytes.AsBytes(), (TBytes{1, 2, 3, 4}));
}

TEST(FieldClasses, DatesAndTimesUseTheirNativeForms) {
  TDateField date(nullptr);
  date.SetAsDateTime(EncodeDate(2000, 1, 1));  // day 36526 of the date-time value
  EXPECT_EQ(Native(date), Le32(730120));        // counted from 1 January 0001 as day 1
  // This is day 0 of the date-time value, so its native number is the offset between the two
  // counts: 693594 + 36526 = 730120, the value checked above.
  date.SetAsDateTime(EncodeDateTime(1899, 12, 30, 18, 0, 0, 0));
  EXPECT_EQ(Native(date), Le32(693594));
  EXPECT_EQ(date.AsDateTime(), 0);  // the time of day is not kept

  TTimeField time(nullptr);
  time.SetAsDateTime(EncodeTime(18, 30, 15, 250));
  // Milliseconds since midnight: 64800000 + 1800000 + 15000 + 250.
  EXPECT_EQ(Native(time), Le32(66615250));
  EXPECT_EQ(time.AsDateTime(), EncodeTime(18, 30, 15, 250));

  TDateTimeField stamp(nullptr);
  const TDateTime noon = EncodeDateTime(2000, 1, 1, 12, 0, 0, 0);
  stamp.SetAsDateTime(noon);
  const TBytes native = Native(stamp);
  ASSERT_EQ(native.size(), 8u);
  double ms;
  std::memcpy(&ms, native.data(), 8);  // the test runs on little-endian machines
  EXPECT_EQ(ms, 63082411200000.0);      // (36526.5 + 693594) days of 86400000 ms
  EXPECT_EQ(stamp.AsDateTime(), noon);
  TBytes other;
  // With false the same field returns the date-time value itself, not the milliseconds.
  ASSERT_TRUE(stamp.GetData(other, false));
  double value;
  std::memcpy(&value, other.data(), 8);
  EXPECT_EQ(value, noon);

  TSQLTimeStampField ts(nullptr);
  ts.SetAsDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 58, 123));
  const TSQLTimeStamp parts = ts.GetAsSQLTimeStamp();
  // The parts come back exactly, milliseconds included, for a leap day just before midnight.
  EXPECT_EQ(parts, (TSQLTimeStamp{2024, 2, 29, 23, 59, 58, 123}));
  EXPECT_EQ(ts.AsDateTime(), EncodeDateTime(2024, 2, 29, 23, 59, 58, 123));
  // 2023 has no 29 February, so the parts are rejected when they are set, with a conversion error
  // and not a database error.
  EXPECT_THROW(ts.SetAsSQLTimeStamp(TSQLTimeStamp{2023, 2, 29, 0, 0, 0, 0}), EConvertError);
  EXPECT_THROW(date.SetAsDateTime(1e300), EDatabaseError);
}

TEST(FieldClasses, FieldsOfADataSetReadAndWriteItsRecordBuffers) {
  // The 4 is the size of T, which is why "abcdef" reads back below as "abcd".
  fw::testing::TMemDataSet ds(nullptr, {{u"D", ftDate}, {u"S", ftSmallint}, {u"B", ftBlob}, {u"T", ftString, 4}});
  ds.Open();
  ds.Append();
  TField* d = ds.FieldByName(u"D");
  d->SetAsDateTime(EncodeDate(2000, 1, 1));
  ds.FieldByName(u"S")->SetAsInteger(-3);
  auto* blob = static_cast<TBlobField*>(ds.FieldByName(u"B"));
  blob->SetAsBytes({9, 8, 7});
  ds.FieldByName(u"T")->SetAsString(u"abcdef");
  ds.Post();
  EXPECT_EQ(Native(*d), Le32(730120));
  EXPECT_EQ(d->AsDateTime(), EncodeDate(2000, 1, 1));
  EXPECT_EQ(ds.FieldByName(u"S")->AsInteger(), -3);
  EXPECT_EQ(blob->AsBytes(), (TBytes{9, 8, 7}));
  EXPECT_EQ(blob->BlobSize(), 3);
  EXPECT_EQ(ds.FieldByName(u"T")->AsString(), u"abcd");
  // The second edit clears two fields of the posted record; the date was not touched and must
  // survive.
  ds.Edit();
  blob->Clear();
  ds.FieldByName(u"T")->Clear();
  ds.Post();
  EXPECT_TRUE(blob->IsNull());
  EXPECT_TRUE(ds.FieldByName(u"T")->IsNull());
  EXPECT_FALSE(d->IsNull());
}

TEST(FieldClasses, TextOfEverySizeReadsBackFromADataSetRecord) {
  // Sizes on both sides of the largest value read without a heap copy, each with text
  // shorter than the field, as long as it and cut to it, empty and null.
  for (const Int32 size : {1, 20, 254, 255, 256, 257, 1000}) {
    // T receives the text, N is never assigned and so stays null, and E is set to an empty string.
    fw::testing::TMemDataSet ds(nullptr, {{u"T", ftString, size}, {u"N", ftString, size}, {u"E", ftString, size}});
    ds.Open();
    // For size 20 the lengths are 11, 20 and 23; for size 1 they are 1, 1 and 4.
    const std::vector<UnicodeString> texts = {UnicodeString(static_cast<std::size_t>(size) / 2 + 1, u'a'),
                                              UnicodeString(static_cast<std::size_t>(size), u'b'),
                                              UnicodeString(static_cast<std::size_t>(size) + 3, u'c')};
    for (const UnicodeString& text : texts) {
      ds.Append();
      ds.FieldByName(u"T")->SetAsString(text);
      ds.FieldByName(u"E")->SetAsString(u"");
      ds.Post();
      const UnicodeString expected = text.substr(0, static_cast<std::size_t>(size));
      EXPECT_EQ(ds.FieldByName(u"T")->AsString(), expected) << size;
      // Copying unit by unit into a narrow string is enough because these texts are plain ASCII.
      EXPECT_EQ(static_cast<TStringField*>(ds.FieldByName(u"T"))->GetAsAnsiString(),
                AnsiString(expected.begin(), expected.end()))
          << size;
      EXPECT_TRUE(ds.FieldByName(u"N")->IsNull()) << size;
      // A null string reads as empty text, so only IsNull can tell it from a stored empty string.
      EXPECT_EQ(ds.FieldByName(u"N")->AsString(), u"") << size;
      EXPECT_EQ(ds.FieldByName(u"E")->AsString(), u"") << size;
    }
  }
}

TEST(FieldClasses, TextWithCharactersBeyondAsciiReadsBackAsTheCodePageGivesIt) {
  // Plain ASCII is widened as it is read; one unit beyond it anywhere in the value sends
  // the whole value through the code page, in fields read on the stack and in larger ones.
  // The characters of the 8-bit range 0x80..0x9F are the ones a plain widening would get
  // wrong (the euro sign is 0x80 there).
  const std::vector<UnicodeString> texts = {
      u"plain ascii ~\x7f", u"\u20ac",         u"x\u2026y",    u"abc\u0152",     u"caf\u00e9",
      u"\u20ac" + UnicodeString(299, u'y'),   UnicodeString(300, u'x') + u"\u2026", u""};
  // The two texts of about 300 characters are cut at 20 and 255 but fit whole in 400. The cut
  // takes the trailing ellipsis off one of them, leaving plain ASCII, while the other keeps its
  // leading euro sign.
  for (const Int32 size : {20, 255, 400}) {
    fw::testing::TMemDataSet ds(nullptr, {{u"T", ftString, size}});
    ds.Open();
    for (const UnicodeString& text : texts) {
      ds.Append();
      ds.FieldByName(u"T")->SetAsString(text);
      ds.Post();
      auto* field = static_cast<TStringField*>(ds.FieldByName(u"T"));
      // The size limits the converted bytes, not the UTF-16 units, so the expected value is
      // converted first and cut afterwards. Using the os conversions keeps the expectation in step
      // with the code page in use.
      const AnsiString stored = os::WideToAnsi(text).substr(0, static_cast<std::size_t>(size));
      EXPECT_EQ(field->GetAsAnsiString(), stored) << size;
      EXPECT_EQ(field->AsString(), os::AnsiToWide(stored)) << size;
      EXPECT_EQ(field->AsVariant().AsString(), os::AnsiToWide(stored)) << size;
    }
  }
}

TEST(FieldClasses, IntegerValuesOfEveryWidthReadFromADataSetRecord) {
  fw::testing::TMemDataSet ds(
      nullptr, {{u"S", ftSmallint}, {u"W", ftWord}, {u"I", ftInteger}, {u"L", ftLargeint}, {u"N", ftInteger}});
  ds.Open();
  ds.Append();
  // The extremes show whether each width is extended correctly: the smallint must keep its sign,
  // and the word must not gain one.
  ds.FieldByName(u"S")->SetAsInteger(-32768);
  ds.FieldByName(u"W")->SetAsInteger(65535);
  // Written as a subtraction because 2147483648 does not fit in a 32-bit int, so its negation
  // would not be an int either.
  ds.FieldByName(u"I")->SetAsInteger(-2147483647 - 1);
  // This value needs more than 32 bits, so a read that passes through a 32-bit integer would lose
  // its upper part.
  ds.FieldByName(u"L")->SetAsLargeInt(-0x123456789ALL);
  ds.Post();
  EXPECT_EQ(ds.FieldByName(u"S")->AsInteger(), -32768);
  EXPECT_EQ(ds.FieldByName(u"W")->AsInteger(), 65535);
  // Reading the smallest 32-bit integer through the 64-bit accessor must extend its sign;
  // otherwise it would come back as a positive number.
  EXPECT_EQ(ds.FieldByName(u"I")->AsLargeInt(), -2147483647LL - 1);
  EXPECT_EQ(ds.FieldByName(u"L")->AsLargeInt(), -0x123456789ALL);
  // A null value reads as 0 and stays null.
  EXPECT_EQ(ds.FieldByName(u"N")->AsInteger(), 0);
  EXPECT_TRUE(ds.FieldByName(u"N")->IsNull());
}
