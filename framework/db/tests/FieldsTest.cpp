/*
 * Checks field objects that stand alone: no test attaches one to a data set, so each field holds
 * its own value. A test sets the value through one accessor and reads it back through others, as a
 * variant or as raw bytes, which shows both the conversions and the storage format. The tests
 * share no state, only the two helpers that fetch a field's bytes through GetData or through a
 * stream. Refused input is checked by exception type or by the exact message, in places also by
 * the value that must remain afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/db/Fields.h"
#include "framework/db/tests/ExpectDatabaseError.h"

using namespace fw;
using fw::testing::ExpectDatabaseError;

namespace {

// Fails the test if the field is null, since GetData then returns false. The format matters for
// variable byte arrays: the value AA BB reads as 2, 0, AA, BB, 0, 0 in native format with size 4,
// but as AA, BB otherwise.
TBytes Data(const TField& field, bool native = true) {
  TBytes data;
  EXPECT_TRUE(field.GetData(data, native));
  return data;
}

// Takes the length from the stream, so it also checks that GetSize agrees with what can be read.
TBytes Content(TBlobField& field) {
  const std::unique_ptr<TStream> stream = field.CreateBlobStream(TBlobStreamMode::bmRead);
  TBytes bytes(static_cast<size_t>(stream->GetSize()));
  stream->ReadBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
  return bytes;
}


}  // namespace

// ---- Null ---------------------------------------------------------------------------------

TEST(Fields, NewFieldsAreNullAndReadAsNothing) {
  TIntegerField integer(nullptr);
  TLargeintField large(nullptr);
  TWideStringField text(nullptr);
  TVarBytesField bytes(nullptr);
  TBlobField blob(nullptr);
  TMemoField memo(nullptr);
  TWideMemoField wideMemo(nullptr);
  // Going through base pointers holds every listed class to the same null behaviour: neutral
  // results and no exception from any conversion.
  for (TField* f : std::initializer_list<TField*>{&integer, &large, &text, &bytes, &blob, &memo, &wideMemo}) {
    SCOPED_TRACE(ToUtf8(f->ClassName()));
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(f->AsVariant().IsNull());
    EXPECT_EQ(f->AsInteger(), 0);
    EXPECT_EQ(f->AsLargeInt(), 0);
    EXPECT_EQ(f->AsFloat(), 0);
    EXPECT_FALSE(f->AsBoolean());
    EXPECT_EQ(f->AsString(), u"");
    EXPECT_TRUE(f->AsBytes().empty());
    // The buffer starts with one byte so that the empty result proves GetData clears it even when
    // it returns false.
    TBytes data{1};
    EXPECT_FALSE(f->GetData(data));
    EXPECT_TRUE(data.empty());
  }
  EXPECT_EQ(integer.DataType(), ftInteger);
  EXPECT_EQ(large.DataType(), ftLargeint);
  EXPECT_EQ(text.DataType(), ftWideString);
  EXPECT_EQ(bytes.DataType(), ftVarBytes);
  EXPECT_EQ(blob.DataType(), ftBlob);
  EXPECT_EQ(memo.DataType(), ftMemo);
  EXPECT_EQ(wideMemo.DataType(), ftWideMemo);
  EXPECT_TRUE(blob.IsBlob() && memo.IsBlob() && wideMemo.IsBlob());
  EXPECT_FALSE(integer.IsBlob() || large.IsBlob() || text.IsBlob() || bytes.IsBlob());
}

TEST(Fields, ClearAndNullVariantsMakeNull) {
  TIntegerField field(nullptr);
  // Zero is a value like any other; only an explicit clear or a null variant makes the field null.
  field.SetAsInteger(0);
  EXPECT_FALSE(field.IsNull());
  field.Clear();
  EXPECT_TRUE(field.IsNull());
  // A value is set again before each null variant, otherwise the field would still be null from
  // the step before.
  field.SetValue(5);
  field.SetValue(Variant::Null());
  EXPECT_TRUE(field.IsNull());
  field.SetValue(5);
  // A default-constructed variant, which holds nothing, counts as null too.
  field.SetValue(Variant());
  EXPECT_TRUE(field.IsNull());
}

// ---- Integer fields -----------------------------------------------------------------------

TEST(Fields, IntegerFieldHoldsFourLittleEndianBytes) {
  TIntegerField field(nullptr);
  field.SetFieldName(u"Count");
  field.SetAsInteger(-2);
  EXPECT_EQ(field.DataSize(), 4);
  // -2 is 0xFFFFFFFE in two's complement, and the lowest byte comes first.
  EXPECT_EQ(Data(field), (TBytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(field.AsVariant().VarType(), varInteger);
  EXPECT_EQ(field.AsString(), u"-2");
  EXPECT_EQ(field.AsFloat(), -2);
  EXPECT_TRUE(field.AsBoolean());
  // Read back as 0x01 + 0x02 * 256 = 513, which is 0x0201.
  field.SetData(TBytes{0x01, 0x02, 0x00, 0x00});
  EXPECT_EQ(field.AsInteger(), 0x0201);
  field.SetAsString(u"17");
  EXPECT_EQ(field.AsLargeInt(), 17);
  // The half is not rounded up: 2.5 gives 2, not 3.
  field.SetAsFloat(2.5);
  EXPECT_EQ(field.AsInteger(), 2);
  EXPECT_THROW(field.SetAsString(u"x"), EVariantError);
  // 2^40 does not fit into 32 bits and must throw instead of being cut. The next check shows that
  // both failed calls left the earlier 2 in place.
  EXPECT_THROW(field.SetAsLargeInt(Int64{1} << 40), EVariantError);
  EXPECT_EQ(field.AsInteger(), 2);
  ExpectDatabaseError([&] { field.SetData(TBytes{1, 2}); }, u"Invalid data size 2 for field 'Count' (4 expected)");
}

TEST(Fields, LargeintFieldKeepsSixtyFourBits) {
  TLargeintField field(nullptr);
  // The value needs 37 bits, so a path through a 32-bit integer would lose its top byte 0x12.
  field.SetAsLargeInt(0x123456789ALL);
  EXPECT_EQ(field.DataSize(), 8);
  EXPECT_EQ(Data(field), (TBytes{0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0}));
  EXPECT_EQ(field.AsVariant().VarType(), varInt64);
  EXPECT_EQ(field.AsString(), u"78187493530");
  // 78187493530 is above the 32-bit maximum of 2147483647, so reading it as an integer throws.
  EXPECT_THROW((void)field.AsInteger(), EVariantError);
  field.SetAsInteger(-7);
  EXPECT_EQ(field.AsLargeInt(), -7);
  field.SetValue(u"9000000000");
  EXPECT_EQ(field.AsLargeInt(), 9000000000LL);
}

// ---- Wide strings -------------------------------------------------------------------------

TEST(Fields, WideStringFieldKeepsTerminatedCharactersWithinItsSize) {
  TWideStringField field(nullptr);
  EXPECT_EQ(field.Size(), 20);
  // The size counts characters without the terminator: (3 + 1) * 2 = 8 bytes of data.
  field.SetSize(3);
  EXPECT_EQ(field.DataSize(), 8);
  field.SetAsWideString(u"\u00e9z");
  // U+00E9 is stored as E9 00 and z as 7A 00; the last four bytes are the terminator and the
  // unused third character.
  EXPECT_EQ(Data(field), (TBytes{0xE9, 0x00, 'z', 0, 0, 0, 0, 0}));
  EXPECT_EQ(field.AsString(), u"\u00e9z");
  EXPECT_EQ(field.AsVariant().VarType(), varUString);
  field.SetAsString(u"abcdef");  // cut to the size
  EXPECT_EQ(field.AsWideString(), u"abc");
  field.SetData(TBytes{'x', 0, 0, 0, 'y', 0});  // ends at the first zero character
  EXPECT_EQ(field.AsString(), u"x");
  field.SetData(TBytes{'x', 0, 'y'});  // ends with the buffer; an odd byte is no character
  EXPECT_EQ(field.AsString(), u"x");
  field.SetAsInteger(42);
  EXPECT_EQ(field.AsString(), u"42");
  EXPECT_EQ(field.AsInteger(), 42);
  // An empty string is a value here, while in a BLOB field empty content means null.
  field.SetAsString(u"");
  EXPECT_FALSE(field.IsNull());
  field.SetAsString(u"abc");
  field.SetSize(5);  // another record size: the value no longer fits
  EXPECT_TRUE(field.IsNull());
}

TEST(Fields, SizesOutsideTheRangeAreRefused) {
  TWideStringField text(nullptr);
  text.SetFieldName(u"Name");
  ExpectDatabaseError([&] { text.SetSize(-1); }, u"Invalid size -1 for field 'Name'");
  TVarBytesField bytes(nullptr);
  bytes.SetFieldName(u"Raw");
  // 65535 is the largest length a two-byte prefix can express. One more is refused, and the former
  // size stays.
  bytes.SetSize(0xFFFF);
  ExpectDatabaseError([&] { bytes.SetSize(0x10000); }, u"Invalid size 65536 for field 'Raw'");
  EXPECT_EQ(bytes.Size(), 0xFFFF);
}

// ---- Variable byte arrays -----------------------------------------------------------------

TEST(Fields, VarBytesFieldPrefixesItsLengthInNativeFormatOnly) {
  TVarBytesField field(nullptr);
  field.SetFieldName(u"Raw");
  field.SetSize(4);
  // Four content bytes plus the two-byte length prefix.
  EXPECT_EQ(field.DataSize(), 6);
  field.SetAsBytes(TBytes{0xAA, 0xBB});
  EXPECT_EQ(Data(field), (TBytes{2, 0, 0xAA, 0xBB, 0, 0}));
  EXPECT_EQ(Data(field, false), (TBytes{0xAA, 0xBB}));
  EXPECT_EQ(field.AsVariant(), Variant(TBytes{0xAA, 0xBB}));
  field.SetData(TBytes{1, 2, 3, 4, 5, 6}, false);  // cut to the size
  EXPECT_EQ(field.AsBytes(), (TBytes{1, 2, 3, 4}));
  // A native buffer may be shorter than the full six bytes as long as it holds the prefix and the
  // length it announces, here one byte.
  field.SetData(TBytes{1, 0, 9});
  EXPECT_EQ(field.AsBytes(), (TBytes{9}));
  field.SetData(TBytes{}, false);
  EXPECT_FALSE(field.IsNull());
  EXPECT_TRUE(field.AsBytes().empty());
  // A native length beyond the size or the buffer is no value of the field.
  ExpectDatabaseError([&] { field.SetData(TBytes{5, 0, 1, 2, 3, 4, 5}); }, u"Invalid data size 7 for field 'Raw' (6 expected)");
  // The prefix announces three bytes but only two follow.
  ExpectDatabaseError([&] { field.SetData(TBytes{3, 0, 1, 2}); }, u"Invalid data size 4 for field 'Raw' (6 expected)");
  // One byte is too short even for the prefix.
  ExpectDatabaseError([&] { field.SetData(TBytes{0}); }, u"Invalid data size 1 for field 'Raw' (6 expected)");
  field.SetValue(TBytes{7});
  EXPECT_EQ(field.AsBytes(), (TBytes{7}));
  EXPECT_THROW(field.SetValue(u"text"), EVariantError);
  EXPECT_THROW((void)field.AsString(), EVariantError);
}

// ---- BLOBs --------------------------------------------------------------------------------

TEST(Fields, BlobStreamsReadWriteAndRewriteTheContent) {
  // Each stream lives in its own block, so it is closed before the next one is opened on the same
  // field.
  TBlobField field(nullptr);
  {
    const auto stream = field.CreateBlobStream(TBlobStreamMode::bmWrite);
    stream->WriteBuffer("abc", 3);
    EXPECT_FALSE(field.IsNull());  // writes go straight into the value
    // The write begins at 5 with three bytes present, so bytes 3 and 4 become zero and the size
    // becomes 6.
    stream->SetPosition(5);
    stream->WriteBuffer("z", 1);  // a gap fills with zeros
  }
  EXPECT_EQ(field.AsBytes(), (TBytes{'a', 'b', 'c', 0, 0, 'z'}));
  {
    const auto stream = field.CreateBlobStream(TBlobStreamMode::bmRead);
    EXPECT_EQ(stream->GetSize(), 6);
    EXPECT_THROW(stream->WriteBuffer("x", 1), EWriteError);
    EXPECT_THROW(stream->SetSize(1), EWriteError);
    char buf[4] = {};
    // Two before the end of six bytes is position 4. Asking for four bytes there yields the
    // remaining two, without an error.
    stream->Seek(-2, TSeekOrigin::soEnd);
    EXPECT_EQ(stream->Read(buf, 4), 2);
    EXPECT_EQ(buf[1], 'z');
  }
  {
    // This mode keeps the content, unlike bmWrite, and seeking to the end first makes the write
    // append.
    const auto stream = field.CreateBlobStream(TBlobStreamMode::bmReadWrite);
    stream->Seek(0, TSeekOrigin::soEnd);
    stream->WriteBuffer("!", 1);
  }
  EXPECT_EQ(Content(field), (TBytes{'a', 'b', 'c', 0, 0, 'z', '!'}));
  {
    const auto stream = field.CreateBlobStream(TBlobStreamMode::bmReadWrite);
    stream->SetSize(2);
  }
  EXPECT_EQ(field.AsBytes(), (TBytes{'a', 'b'}));
  {
    const auto stream = field.CreateBlobStream(TBlobStreamMode::bmWrite);  // empties the BLOB
    EXPECT_EQ(stream->GetSize(), 0);
  }
  EXPECT_TRUE(field.IsNull());
}

// However the content becomes empty, through bytes, a stream or text, the field is null
// afterwards.
TEST(Fields, EmptyBlobsAreNull) {
  TBlobField field(nullptr);
  field.SetAsBytes(TBytes{1});
  field.SetAsBytes(TBytes{});
  EXPECT_TRUE(field.IsNull());
  field.SetData(TBytes{1, 2});
  EXPECT_EQ(Data(field, false), (TBytes{1, 2}));
  field.CreateBlobStream(TBlobStreamMode::bmReadWrite)->SetSize(0);
  EXPECT_TRUE(field.IsNull());
  field.SetAsString(u"");
  EXPECT_TRUE(field.IsNull());
}

TEST(Fields, BlobTextAndVariants) {
  TBlobField blob(nullptr);
  blob.SetAsString(u"ab\u00e9");  // 8-bit text in the system code page
  EXPECT_EQ(blob.AsBytes(), (TBytes{'a', 'b', 0xE9}));
  EXPECT_EQ(blob.AsString(), u"ab\u00e9");
  EXPECT_EQ(blob.AsVariant(), Variant(TBytes{'a', 'b', 0xE9}));
  // A number goes into a BLOB as its decimal text, not as its binary form.
  blob.SetValue(12);
  EXPECT_EQ(blob.AsBytes(), (TBytes{'1', '2'}));

  TMemoField memo(nullptr);
  memo.SetValue(u"text");
  EXPECT_EQ(memo.AsBytes(), (TBytes{'t', 'e', 'x', 't'}));
  EXPECT_EQ(memo.AsVariant(), Variant(u"text"));
  memo.SetValue(TBytes{'o', 'k'});
  EXPECT_EQ(memo.AsString(), u"ok");

  TWideMemoField wide(nullptr);
  wide.SetAsWideString(u"a\u20ac");
  // The euro sign U+20AC is stored low byte first, as AC 20.
  EXPECT_EQ(wide.AsBytes(), (TBytes{'a', 0, 0xAC, 0x20}));
  EXPECT_EQ(wide.AsVariant(), Variant(u"a\u20ac"));
  wide.SetAsBytes(TBytes{'x', 0, 'y'});  // an odd last byte is no character
  EXPECT_EQ(wide.AsString(), u"x");
}

TEST(Fields, WideMemoTextIsStoredAsItsLittleEndianCharacters) {
  // The explicit length 3 keeps the text after the embedded zero, where the plain constructor
  // would stop. The other cases cover a surrogate pair, bytes of FF and a long text.
  const UnicodeString cases[] = {u"a",          UnicodeString(u"x\0y", 3), u"\U0001F600\u00e9",
                                 u"\uFFFF\u0100", UnicodeString(300, u'\u20ac')};
  TWideMemoField wide(nullptr);
  for (const UnicodeString& text : cases) {
    SCOPED_TRACE(ToUtf8(text));
    wide.SetAsWideString(text);
    EXPECT_EQ(wide.AsBytes(), WideStringToBytes(text));
    // Size counts UTF-16 units: the surrogate pair and the accented letter make three units, so
    // six bytes.
    EXPECT_EQ(wide.AsBytes().size(), text.size() * 2);
    EXPECT_EQ(wide.AsWideString(), text);
    EXPECT_FALSE(wide.IsNull());
  }
  wide.SetAsWideString(u"");
  EXPECT_TRUE(wide.IsNull());
}

TEST(Fields, WideTextAndBytesConvertLittleEndian) {
  EXPECT_EQ(WideStringToBytes(u"A\u0102"), (TBytes{0x41, 0, 0x02, 0x01}));
  // The fifth byte has no partner and is dropped.
  EXPECT_EQ(BytesToWideString(TBytes{0x41, 0, 0x02, 0x01, 0x7F}), u"A\u0102");
  EXPECT_EQ(BytesToWideString(TBytes{}), u"");
}

// ---- Assign -------------------------------------------------------------------------------

TEST(Fields, AssignCopiesTheValueOfAnotherField) {
  TIntegerField integer(nullptr);
  TWideStringField text(nullptr);
  integer.SetAsInteger(31);
  // The value is converted to the target's type: 31 becomes the text 31, and below the text 8
  // becomes the number 8.
  text.Assign(&integer);
  EXPECT_EQ(text.AsString(), u"31");
  text.SetAsString(u"8");
  integer.Assign(&text);
  EXPECT_EQ(integer.AsInteger(), 8);

  TWideStringField empty(nullptr);
  integer.Assign(&empty);  // null clears
  EXPECT_TRUE(integer.IsNull());
  text.Assign(nullptr);
  EXPECT_TRUE(text.IsNull());

  TBlobField blob(nullptr);
  TMemoField memo(nullptr);
  memo.SetAsString(u"memo");
  blob.Assign(&memo);
  EXPECT_EQ(blob.AsBytes(), (TBytes{'m', 'e', 'm', 'o'}));

  TComponent other(nullptr);
  // Reaching ADD_FAILURE means nothing was thrown; an exception of another type passes the catch
  // and fails the test too.
  try {
    integer.Assign(&other);
    ADD_FAILURE() << "assigning a component that is no field must fail";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"TComponent kann nicht zu TIntegerField zugewiesen werden");
  }
}
