/*
 * Checks CopyFieldValue, which moves a value from one field to another, for the pairs of field
 * kinds that need their own conversion and for plain assignment. A test gives the source a value,
 * copies it and compares the destination by bytes, text or number; often the destination still
 * holds an older value, so that a copy that writes nothing or too little shows up. For the BLOB
 * paths, TrackedBlob hands out TrackedStream wrappers that report to a StreamLog and can fail on
 * demand. The last tests use them to see that a copy frees its streams both on success and on an
 * exception.
 */
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "dbengine/core/CrvTypes.h"
#include "framework/db/Fields.h"

namespace crv::testing::types_field_copy {

using namespace crv;
using namespace fw;

namespace {

// Takes ints so that one list can mix character literals, hex values and computed bytes without
// narrowing errors in the braces; each value is then cut to one byte.
TBytes Bytes(std::initializer_list<int> values) {
  TBytes bytes;
  for (int v : values) bytes.push_back(static_cast<Byte>(v));
  return bytes;
}

TBytes Concat(const TBytes& a, const TBytes& b) {
  TBytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// The graphic header: count 1, type 0x0100, then the announced size (little-endian).
TBytes GraphicHeader(LongWord size, Word count = 1, Word type = 0x0100) {
  // Both words and the size go low byte first: a size of 40 with the defaults gives 1, 0, 0, 1,
  // 40, 0, 0, 0.
  return Bytes({count & 0xFF, count >> 8, type & 0xFF, type >> 8, static_cast<int>(size & 0xFF),
                static_cast<int>((size >> 8) & 0xFF), static_cast<int>((size >> 16) & 0xFF),
                static_cast<int>(size >> 24)});
}

// A variable byte array field that counts the writes through its raw hook.
class CountingVarBytesField : public TVarBytesField {
 public:
  using TVarBytesField::TVarBytesField;
  // The call still reaches the base class, so the field really takes the value; the counter and
  // the flag only record how CopyFieldValue delivered it.
  void SetData(std::span<const Byte> buffer, bool nativeFormat = true) override {
    ++sets;
    lastNative = nativeFormat;
    TVarBytesField::SetData(buffer, nativeFormat);
  }
  int sets = 0;
  bool lastNative = true;
};

// ---- BLOB streams that tell when they are freed and fail on request -----------------------

// Read fails every read; ReadAfterFirst lets the first one (the look at a graphic header)
// succeed.
enum class Failure { None, Open, Read, ReadAfterFirst, Write };

// live falls back to 0 once the streams are destroyed, while opened only grows, so the two
// together tell a freed stream from one that was never opened. Fields and streams keep a
// reference, so the log must be declared before them and outlive them.
struct StreamLog {
  int live = 0;
  int opened = 0;
};

// Wraps a real stream and passes calls on to it. Read and Write throw before they reach the inner
// stream when the chosen failure asks for it, so a failed write leaves the inner stream untouched.
class TrackedStream : public TStream {
 public:
  TrackedStream(std::unique_ptr<TStream> inner, StreamLog& log, Failure failure)
      : inner_(std::move(inner)), log_(log), failure_(failure) {
    ++log_.live;
    ++log_.opened;
  }
  ~TrackedStream() override { --log_.live; }
  Int64 Read(void* buffer, Int64 count) override {
    // Counts calls, whatever their size, so ReadAfterFirst fails from the second Read on.
    const bool first = reads_++ == 0;
    if (failure_ == Failure::Read || (failure_ == Failure::ReadAfterFirst && !first))
      throw EReadError(u"read failed");
    return inner_->Read(buffer, count);
  }
  Int64 Write(const void* buffer, Int64 count) override {
    if (failure_ == Failure::Write) throw EWriteError(u"write failed");
    return inner_->Write(buffer, count);
  }
  Int64 Seek(Int64 offset, TSeekOrigin origin) override { return inner_->Seek(offset, origin); }
  Int64 GetSize() override { return inner_->GetSize(); }
  void SetSize(Int64 size) override { inner_->SetSize(size); }

 private:
  std::unique_ptr<TStream> inner_;
  StreamLog& log_;
  Failure failure_;
  int reads_ = 0;
};

// Base is a BLOB field class with a virtual CreateBlobStream, here TBlobField or TWideMemoField.
// CopyFieldValue sees an ordinary field and gets the tracked stream through the override.
template <typename Base>
class TrackedBlob : public Base {
 public:
  TrackedBlob(StreamLog& log, Failure failure = Failure::None) : Base(nullptr), log_(log), failure_(failure) {}
  std::unique_ptr<TStream> CreateBlobStream(TBlobStreamMode mode) override {
    // Thrown before a stream exists, so a refused open leaves both counters of the log alone.
    if (failure_ == Failure::Open) throw EStreamError(u"cannot open");
    return std::make_unique<TrackedStream>(Base::CreateBlobStream(mode), log_, failure_);
  }

 private:
  StreamLog& log_;
  Failure failure_;
};

}  // namespace

// ---- Variable byte arrays -----------------------------------------------------------------

TEST(CrvFieldCopy, VarBytesAreHandedOverRawOnlyWhenTheyDiffer) {
  TVarBytesField source(nullptr);
  CountingVarBytesField dest(nullptr);
  source.SetAsBytes(Bytes({1, 2, 3}));
  CopyFieldValue(source, dest);
  EXPECT_EQ(dest.AsBytes(), Bytes({1, 2, 3}));
  EXPECT_EQ(dest.sets, 1);
  EXPECT_FALSE(dest.lastNative);

  CopyFieldValue(source, dest);  // equal values: no write
  EXPECT_EQ(dest.sets, 1);

  source.Clear();
  CopyFieldValue(source, dest);
  EXPECT_TRUE(dest.IsNull());
  CopyFieldValue(source, dest);  // both null
  EXPECT_TRUE(dest.IsNull());
}

// The bytes 0x10, 0x27, 0, 0 read as a little-endian 32-bit integer are 0x2710, which is 10000.
TEST(CrvFieldCopy, VarBytesIntoOtherFieldsTakeTheBytesAsTheirData) {
  TVarBytesField source(nullptr);
  source.SetAsBytes(Bytes({0x10, 0x27, 0, 0}));
  TBlobField blob(nullptr);
  CopyFieldValue(source, blob);
  EXPECT_EQ(blob.AsBytes(), Bytes({0x10, 0x27, 0, 0}));

  TIntegerField integer(nullptr);
  CopyFieldValue(source, integer);
  EXPECT_EQ(integer.AsInteger(), 10000);

  // Bytes that cannot be an integer's data are refused, not read past their end.
  source.SetAsBytes(Bytes({1, 2}));
  EXPECT_THROW(CopyFieldValue(source, integer), EDatabaseError);
  // The value from the earlier copy must survive the refused one.
  EXPECT_EQ(integer.AsInteger(), 10000);
}

// ---- 64-bit integers ----------------------------------------------------------------------

TEST(CrvFieldCopy, LargeintSources) {
  TLargeintField source(nullptr);
  // 2^40 + 5 is 1099511627781. Its low 32 bits are just 5, so a copy that cut the value would give
  // a plausible small number instead of an error.
  source.SetAsLargeInt((Int64{1} << 40) + 5);

  TLargeintField large(nullptr);
  CopyFieldValue(source, large);
  EXPECT_EQ(large.AsLargeInt(), (Int64{1} << 40) + 5);

  TWideStringField text(nullptr);
  CopyFieldValue(source, text);  // assigned from the source field
  EXPECT_EQ(text.AsString(), u"1099511627781");

  TIntegerField integer(nullptr);
  EXPECT_THROW(CopyFieldValue(source, integer), EVariantError);  // does not fit: refused, not cut
  EXPECT_TRUE(integer.IsNull());

  // large and text still hold the number from above, so the null has to be written by the copy.
  // integer is left out because the refused copy never gave it a value.
  source.Clear();
  for (TField* dest : std::initializer_list<TField*>{&large, &text}) {
    CopyFieldValue(source, *dest);
    EXPECT_TRUE(dest->IsNull()) << ToUtf8(dest->ClassName());
  }
}

TEST(CrvFieldCopy, AnyOtherSourceIntoLargeintIsWidened) {
  TLargeintField dest(nullptr);
  TIntegerField integer(nullptr);
  integer.SetAsInteger(-5);
  CopyFieldValue(integer, dest);
  EXPECT_EQ(dest.AsLargeInt(), -5);
  // The number alone would look the same from a 32-bit variant; the type shows that it was
  // widened.
  EXPECT_EQ(dest.AsVariant().VarType(), varInt64);

  // The whole value, also beyond 32 bits.
  TWideStringField text(nullptr);
  // Larger than 4294967295, so it fits neither a signed nor an unsigned 32-bit step on the way.
  text.SetAsString(u"9000000000");
  CopyFieldValue(text, dest);
  EXPECT_EQ(dest.AsLargeInt(), 9000000000LL);

  TMemoField memo(nullptr);
  memo.SetAsString(u"77");
  CopyFieldValue(memo, dest);
  EXPECT_EQ(dest.AsLargeInt(), 77);

  // A null source leaves the destination null, not 0.
  integer.Clear();
  CopyFieldValue(integer, dest);
  EXPECT_TRUE(dest.IsNull());
}

// ---- Wide memos ---------------------------------------------------------------------------

TEST(CrvFieldCopy, WideMemoSourcesGoOverAsText) {
  TWideMemoField source(nullptr);
  // The euro sign, U+20AC, lies outside Latin-1 and is stored low byte first, hence 0xAC, 0x20 in
  // the wide memo below.
  source.SetAsWideString(u"12\u20ac");
  TWideStringField text(nullptr);
  CopyFieldValue(source, text);
  EXPECT_EQ(text.AsString(), u"12\u20ac");

  TWideMemoField wide(nullptr);
  CopyFieldValue(source, wide);
  EXPECT_EQ(wide.AsBytes(), Bytes({'1', 0, '2', 0, 0xAC, 0x20}));

  TMemoField memo(nullptr);
  // The accented e fits one 8-bit character, so the memo ends up with four bytes rather than
  // eight.
  source.SetAsWideString(u"caf\u00e9");
  CopyFieldValue(source, memo);
  EXPECT_EQ(memo.AsBytes(), Bytes({'c', 'a', 'f', 0xE9}));

  TIntegerField integer(nullptr);
  source.SetAsWideString(u"12");
  CopyFieldValue(source, integer);
  EXPECT_EQ(integer.AsInteger(), 12);

  // Null stays null, also where the empty text would not convert.
  source.Clear();
  // The destinations hold values from the steps above, so a copy that skipped the write would fail
  // here.
  for (TField* dest : std::initializer_list<TField*>{&text, &wide, &memo, &integer}) {
    CopyFieldValue(source, *dest);
    EXPECT_TRUE(dest->IsNull()) << ToUtf8(dest->ClassName());
  }
}

// ---- BLOB into BLOB -----------------------------------------------------------------------

TEST(CrvFieldCopy, BlobIntoBlobCopiesTheStreamAndDropsOnlyAMatchingGraphicHeader) {
  // The zero byte among the data would end the copy early if it were handled as zero-terminated
  // text.
  const TBytes payload = Bytes({0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x42});
  // The header is dropped only when its count is 1, its type is 0x0100 and its size equals the
  // number of bytes after it. With 6 payload bytes, a size of 6 removes the first 8 bytes, while 5
  // or 7 leave all 14 in place.
  struct Case {
    const char* name;
    TBytes source;
    TBytes expected;
  } cases[] = {
      {"plain data", payload, payload},
      {"header announcing the rest", Concat(GraphicHeader(6), payload), payload},
      {"header announcing one byte more", Concat(GraphicHeader(7), payload), Concat(GraphicHeader(7), payload)},
      {"header announcing one byte less", Concat(GraphicHeader(5), payload), Concat(GraphicHeader(5), payload)},
      {"header of a count other than 1", Concat(GraphicHeader(6, 2), payload), Concat(GraphicHeader(6, 2), payload)},
      {"header of another type", Concat(GraphicHeader(6, 1, 0x0001), payload),
       Concat(GraphicHeader(6, 1, 0x0001), payload)},
      {"header alone announcing nothing", GraphicHeader(0), TBytes{}},
      {"fewer than 8 bytes", Bytes({1, 0, 0, 1, 0, 0, 0}), Bytes({1, 0, 0, 1, 0, 0, 0})},
      {"empty", TBytes{}, TBytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBlobField source(nullptr);
    TBlobField dest(nullptr);
    source.SetAsBytes(c.source);
    // 18 bytes, more than the 14 of the longest case, so old bytes left at the end would show.
    dest.SetAsBytes(Bytes({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));  // rewritten whole
    CopyFieldValue(source, dest);
    EXPECT_EQ(dest.AsBytes(), c.expected);
    // A BLOB that ends up with no bytes counts as null, as in the header-only and the empty case.
    EXPECT_EQ(dest.IsNull(), c.expected.empty());
    EXPECT_EQ(source.AsBytes(), c.source);
  }
}

TEST(CrvFieldCopy, BlobKindsIntoEachOther) {
  TMemoField memo(nullptr);
  memo.SetAsString(u"caf\u00e9");
  TBlobField blob(nullptr);
  CopyFieldValue(memo, blob);  // the stream: the memo's 8-bit bytes
  EXPECT_EQ(blob.AsBytes(), Bytes({'c', 'a', 'f', 0xE9}));

  // A wide memo destination takes the source's value as text.
  TWideMemoField wide(nullptr);
  CopyFieldValue(memo, wide);
  EXPECT_EQ(wide.AsWideString(), u"caf\u00e9");
  EXPECT_EQ(wide.AsBytes(), Bytes({'c', 0, 'a', 0, 'f', 0, 0xE9, 0}));
  // blob holds the memo's four 8-bit bytes, and they are taken as four characters, not paired into
  // two UTF-16 units.
  CopyFieldValue(blob, wide);
  EXPECT_EQ(wide.AsWideString(), u"caf\u00e9");

  // Wide memo into BLOB: by the wide memo rule, as text.
  TMemoField memo2(nullptr);
  CopyFieldValue(wide, memo2);
  EXPECT_EQ(memo2.AsString(), u"caf\u00e9");
}

// Reading and writing go to the same field, so a copy that emptied the destination before it read
// the source would lose the bytes.
TEST(CrvFieldCopy, CopyingABlobOntoItselfKeepsIt) {
  TBlobField blob(nullptr);
  blob.SetAsBytes(Bytes({1, 2, 3}));
  CopyFieldValue(blob, blob);
  EXPECT_EQ(blob.AsBytes(), Bytes({1, 2, 3}));
}

// ---- Wide strings and BLOBs ---------------------------------------------------------------

TEST(CrvFieldCopy, WideStringIntoBlobWritesUtf16Bytes) {
  TWideStringField source(nullptr);
  source.SetAsString(u"A\u0102");
  TBlobField blob(nullptr);
  // Seven old bytes against four new ones: the BLOB must shrink, not just be overwritten at the
  // front.
  blob.SetAsBytes(Bytes({7, 7, 7, 7, 7, 7, 7}));
  CopyFieldValue(source, blob);
  EXPECT_EQ(blob.AsBytes(), Bytes({0x41, 0, 0x02, 0x01}));  // no terminator

  TWideMemoField wide(nullptr);
  CopyFieldValue(source, wide);
  EXPECT_EQ(wide.AsWideString(), u"A\u0102");

  // An 8-bit memo takes the text, not UTF-16 bytes it would misread.
  TMemoField memo(nullptr);
  source.SetAsString(u"caf\u00e9");
  CopyFieldValue(source, memo);
  EXPECT_EQ(memo.AsBytes(), Bytes({'c', 'a', 'f', 0xE9}));

  source.Clear();
  // All three hold text from the copies above, so null has to replace a real value.
  for (TBlobField* dest : std::initializer_list<TBlobField*>{&blob, &wide, &memo}) {
    CopyFieldValue(source, *dest);
    EXPECT_TRUE(dest->IsNull()) << ToUtf8(dest->ClassName());
  }
}

TEST(CrvFieldCopy, BlobIntoWideStringReadsUtf16Text) {
  TBlobField blob(nullptr);
  blob.SetAsBytes(Bytes({'h', 0, 'i', 0, 0xAC, 0x20, 0x55}));  // the odd last byte is dropped
  TWideStringField dest(nullptr);
  CopyFieldValue(blob, dest);
  EXPECT_EQ(dest.AsString(), u"hi\u20ac");

  // An 8-bit memo gives its text.
  TMemoField memo(nullptr);
  memo.SetAsString(u"caf\u00e9");
  CopyFieldValue(memo, dest);
  EXPECT_EQ(dest.AsString(), u"caf\u00e9");

  // An empty BLOB gives the empty text.
  blob.Clear();
  // dest still holds the memo's text here, so the empty text has to be written over it.
  CopyFieldValue(blob, dest);
  EXPECT_EQ(dest.AsVariant(), Variant(u""));
}

// ---- Everything else ----------------------------------------------------------------------

TEST(CrvFieldCopy, OtherPairsAreAssigned) {
  TIntegerField integer(nullptr);
  TWideStringField text(nullptr);
  TBlobField blob(nullptr);
  integer.SetAsInteger(42);
  CopyFieldValue(integer, text);
  EXPECT_EQ(text.AsString(), u"42");
  CopyFieldValue(integer, blob);
  // The BLOB gets the number's decimal text, not the four bytes of the integer.
  EXPECT_EQ(blob.AsBytes(), Bytes({'4', '2'}));

  text.SetAsString(u"-3");
  CopyFieldValue(text, integer);
  EXPECT_EQ(integer.AsInteger(), -3);

  TMemoField memo(nullptr);
  memo.SetAsString(u"19");
  CopyFieldValue(memo, integer);
  EXPECT_EQ(integer.AsInteger(), 19);

  text.SetAsString(u"many");
  EXPECT_THROW(CopyFieldValue(text, integer), EVariantError);

  text.Clear();
  CopyFieldValue(text, integer);
  EXPECT_TRUE(integer.IsNull());
}

// ---- Streams are freed --------------------------------------------------------------------

TEST(CrvFieldCopy, StreamsAreFreedAfterACopy) {
  StreamLog log;
  TrackedBlob<TBlobField> source(log);
  TrackedBlob<TBlobField> dest(log);
  // SetAsBytes does not go through a tracked stream: the two opens expected below are the source's
  // and the destination's from the copy.
  source.SetAsBytes(Bytes({1, 2, 3}));
  CopyFieldValue(source, dest);
  EXPECT_EQ(log.opened, 2);
  EXPECT_EQ(log.live, 0);

  TWideStringField text(nullptr);
  text.SetAsString(u"x");
  // One open each, the destination's for text into BLOB and the source's for BLOB into text, which
  // brings the total from 2 to 4.
  CopyFieldValue(text, dest);
  CopyFieldValue(source, text);
  EXPECT_EQ(log.opened, 4);
  EXPECT_EQ(log.live, 0);
}

TEST(CrvFieldCopy, StreamsAreFreedWhenTheCopyFails) {
  // 48 bytes whose header announces the 40 that follow, so the header matches and the data still
  // has to be read after it.
  const TBytes data = Concat(GraphicHeader(40), TBytes(40, 0x5A));
  {
    SCOPED_TRACE("reading the source's header fails");
    StreamLog log;
    TrackedBlob<TBlobField> source(log, Failure::Read);
    TrackedBlob<TBlobField> dest(log);
    source.SetAsBytes(data);
    EXPECT_THROW(CopyFieldValue(source, dest), EReadError);
    // Only the source was opened: its header is read before the destination stream is created.
    EXPECT_EQ(log.opened, 1);
    // Checked while the fields are still alive, so the copy itself has to free the stream and
    // cannot leave that to a field's destructor.
    EXPECT_EQ(log.live, 0);
  }
  {
    SCOPED_TRACE("reading the source's data fails");
    StreamLog log;
    TrackedBlob<TBlobField> source(log, Failure::ReadAfterFirst);
    TrackedBlob<TBlobField> dest(log);
    source.SetAsBytes(data);
    EXPECT_THROW(CopyFieldValue(source, dest), EReadError);
    // The header read passes, the destination is opened, and then the second read throws with both
    // streams live.
    EXPECT_EQ(log.opened, 2);
    EXPECT_EQ(log.live, 0);
  }
  {
    SCOPED_TRACE("writing the destination fails");
    StreamLog log;
    TrackedBlob<TBlobField> source(log);
    TrackedBlob<TBlobField> dest(log, Failure::Write);
    source.SetAsBytes(data);
    EXPECT_THROW(CopyFieldValue(source, dest), EWriteError);
    EXPECT_EQ(log.opened, 2);
    EXPECT_EQ(log.live, 0);
  }
  {
    SCOPED_TRACE("the destination stream cannot be opened");
    StreamLog log;
    TrackedBlob<TBlobField> source(log);
    TrackedBlob<TBlobField> dest(log, Failure::Open);
    source.SetAsBytes(data);
    EXPECT_THROW(CopyFieldValue(source, dest), EStreamError);
    // The refused open never makes a TrackedStream, so the one counted is the source's, and it has
    // to be freed while the exception passes through.
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(log.live, 0);
  }
  {
    SCOPED_TRACE("a wide string cannot be written into the BLOB");
    StreamLog log;
    TWideStringField source(nullptr);
    TrackedBlob<TWideMemoField> dest(log, Failure::Write);
    source.SetAsString(u"text");
    EXPECT_THROW(CopyFieldValue(source, dest), EWriteError);
    // The wide string has no stream of its own; the one counted is the destination's.
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(log.live, 0);
  }
  {
    SCOPED_TRACE("the BLOB cannot be read into a wide string");
    StreamLog log;
    TrackedBlob<TBlobField> source(log, Failure::Read);
    TWideStringField dest(nullptr);
    source.SetAsBytes(data);
    EXPECT_THROW(CopyFieldValue(source, dest), EReadError);
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(log.live, 0);
  }
}

}  // namespace crv::testing::types_field_copy
