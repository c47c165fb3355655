#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/FileStreams.h"
#include "utility/WexkitStreams.h"

using namespace wexkit;

namespace {

// A memory stream that records the size of every read it answers.
class RecordingStream : public fw::TMemoryStream {
 public:
  explicit RecordingStream(int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const fw::Byte b = static_cast<fw::Byte>(i + 1);
      Write(&b, 1);
    }
    SetPosition(0);
  }
  fw::Int64 Read(void* buffer, fw::Int64 count) override {
    const fw::Int64 n = fw::TMemoryStream::Read(buffer, count);
    reads.push_back(n);
    return n;
  }
  std::vector<fw::Int64> reads;
};

// A stream of the library's base with a memory stream inside it.
class MemoryWexkitStream : public TWexkitStreamDecorator {
 public:
  MemoryWexkitStream() : TWexkitStreamDecorator(new fw::TMemoryStream, true) {}
};

// The bare base: reads and writes nothing.
class BareStream : public TWexkitStream {
 public:
  fw::Int64 Read(void*, fw::Int64) override { return 0; }
  fw::Int64 Write(const void*, fw::Int64) override { return 0; }
};

// A stream whose 64-bit Seek answers whatever it is told to.
class FixedSeekStream : public BareStream {
 public:
  using TWexkitStream::Seek;
  fw::Int64 Seek(fw::Int64 offset, fw::TSeekOrigin origin) override {
    lastOrigin = origin;
    return answer + offset;
  }
  fw::Int64 answer = 0;
  fw::TSeekOrigin lastOrigin = fw::TSeekOrigin::soBeginning;
};

}  // namespace

TEST(WexkitStreamCopy, ReadsUntilAShortRead) {
  struct Case {
    fw::Int32 bufferSize;
    std::vector<fw::Int64> reads;
  };
  const Case cases[] = {
      {4, {4, 4, 2}},
      {5, {5, 5, 0}},
      {16, {10}},
      // No buffer: copied with the default size rather than read for ever.
      {0, {10}},
      {-1, {10}},
  };
  for (const auto& c : cases) {
    RecordingStream source(10);
    MemoryWexkitStream dest;
    EXPECT_EQ(dest.LoadFromStream(source, c.bufferSize), 10) << c.bufferSize;
    EXPECT_EQ(source.reads, c.reads) << c.bufferSize;
    ASSERT_EQ(dest.GetSize(), 10);
    dest.SetPosition(0);
    fw::Byte data[10];
    dest.ReadBuffer(data, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(data[i], i + 1);
  }
}

TEST(WexkitStreamCopy, SaveToStreamCopiesFromTheCurrentPosition) {
  MemoryWexkitStream source;
  source.WriteBuffer("abcdef", 6);
  source.SetPosition(2);
  fw::TMemoryStream dest;
  EXPECT_EQ(source.SaveToStream(dest, 3), 4);
  ASSERT_EQ(dest.GetSize(), 4);
  EXPECT_EQ(std::string(static_cast<const char*>(dest.Memory()), 4), "cdef");
}

TEST(WexkitStreamCopy, WriteFailureRaises) {
  RecordingStream source(3);
  BareStream dest;  // writes nothing
  EXPECT_THROW(dest.LoadFromStream(source, 8), fw::EWriteError);
}

TEST(WexkitStream, BaseDoesNotPosition) {
  BareStream s;
  EXPECT_EQ(s.Seek(fw::Int64{0}, fw::TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(s.Seek(fw::Int32{0}, fw::Word{0}), -1);
  s.SetSize(100);  // nothing to do
}

TEST(WexkitStream, ThirtyTwoBitSeekChecksOriginAndRange) {
  FixedSeekStream s;
  s.answer = 100;
  EXPECT_EQ(s.Seek(fw::Int32{5}, fw::Word{2}), 105);
  EXPECT_EQ(s.lastOrigin, fw::TSeekOrigin::soEnd);
  EXPECT_EQ(s.Seek(fw::Int32{5}, fw::Word{1}), 105);
  EXPECT_EQ(s.lastOrigin, fw::TSeekOrigin::soCurrent);
  EXPECT_EQ(s.Seek(fw::Int32{5}, fw::Word{3}), -1);
  s.answer = 0x7FFFFFFF;
  EXPECT_EQ(s.Seek(fw::Int32{0}, fw::Word{0}), 0x7FFFFFFF);
  EXPECT_EQ(s.Seek(fw::Int32{1}, fw::Word{0}), -1);
  s.answer = -2;
  EXPECT_EQ(s.Seek(fw::Int32{1}, fw::Word{0}), -1);
}

TEST(WexkitStreamDecorator, ForwardsAndHandlesNoStream) {
  TWexkitStreamDecorator none(nullptr, true);
  char buf[4];
  EXPECT_EQ(none.Read(buf, 4), 0);
  EXPECT_EQ(none.Write(buf, 4), 0);
  EXPECT_EQ(none.Seek(fw::Int64{0}, fw::TSeekOrigin::soEnd), -1);
  none.SetSize(10);

  fw::TMemoryStream inner;
  {
    TWexkitStreamDecorator d(&inner, false);
    d.WriteBuffer("hello", 5);
    EXPECT_EQ(d.Seek(fw::Int64{-2}, fw::TSeekOrigin::soEnd), 3);
    d.SetSize(4);
    EXPECT_EQ(inner.GetSize(), 4);
  }
  // Not owned: still usable after the decorator is gone.
  inner.SetPosition(0);
  inner.ReadBuffer(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "hell");
}

TEST(WexkitStreamDecorator, StreamChangeIsAnnouncedAndOwnedStreamFreed) {
  TWexkitStreamDecorator d(new fw::TMemoryStream, true);
  std::vector<std::string> events;
  d.OnBeforeStreamChange = [&](TWexkitStreamDecorator& s) { events.push_back(s.Stream() ? "before:set" : "before:none"); };
  d.OnAfterStreamChange = [&](TWexkitStreamDecorator& s) { events.push_back(s.Stream() ? "after:set" : "after:none"); };
  d.SetStream(nullptr);  // frees the owned memory stream (the sanitizer checks it)
  d.SetStream(nullptr);  // no change, no announcement
  EXPECT_EQ(events, (std::vector<std::string>{"before:set", "after:none"}));
}

TEST(WexkitEasyStream, TypedReads) {
  auto* inner = new fw::TMemoryStream;
  const fw::Byte bytes[] = {0x7F, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF};
  inner->WriteBuffer(bytes, sizeof bytes);
  inner->SetPosition(0);
  TWexkitEasyStream s(inner, true);
  EXPECT_EQ(s.ReadByteValue(), 0x7F);
  EXPECT_EQ(s.ReadInt32Value(), 0x12345678);
  // Three bytes left: a 32-bit read fails with the framework's read error.
  EXPECT_THROW(s.ReadInt32Value(), fw::EReadError);
  s.SetPosition(5);
  EXPECT_EQ(s.ReadByteValue(), 0xFE);
  s.SetPosition(4);
  fw::Byte rest[4];
  s.ReadBuffer(rest, 4);
  s.SetPosition(4);
  EXPECT_EQ(s.ReadInt32Value(), static_cast<fw::Int32>(0xFFFFFE12));
  EXPECT_THROW(s.ReadByteValue(), fw::EReadError);
}

// Whether the file opens in a mode while something else holds it.
bool Opens(const fw::UnicodeString& path, fw::Word mode) {
  try {
    fw::TFileStream other(path, mode);
    return true;
  } catch (const fw::EFOpenError&) {
    return false;
  }
}

// Takes what a file load writes into it and, while the load has the file open, tries
// to open the file for writing and for reading beside it.
class ProbingStream : public MemoryWexkitStream {
 public:
  explicit ProbingStream(fw::UnicodeString path) : path_(std::move(path)) {}
  fw::Int64 Write(const void* buffer, fw::Int64 count) override {
    if (!probed) {
      probed = true;
      writerLetIn = Opens(path_, fw::fmOpenWrite | fw::fmShareDenyNone);
      readerLetIn = Opens(path_, fw::fmOpenRead | fw::fmShareDenyNone);
    }
    return MemoryWexkitStream::Write(buffer, count);
  }
  std::string Bytes() {
    std::string bytes(static_cast<std::size_t>(GetSize()), '\0');
    SetPosition(0);
    ReadBuffer(bytes.data(), GetSize());
    return bytes;
  }
  bool probed = false;
  bool writerLetIn = true;
  bool readerLetIn = false;

 private:
  fw::UnicodeString path_;
};

TEST(WexkitStreamFiles, SaveAndLoadThroughFiles) {
  fw::os::testing::TempDir dir;
  const fw::UnicodeString path = dir / u"wxs.bin";
  MemoryWexkitStream source;
  source.WriteBuffer("0123456789", 10);
  source.SetPosition(2);
  source.SaveToFile(path, 4);  // from the current position, in short pieces
  {
    fw::TFileStream saved(path, fw::fmOpenRead | fw::fmShareDenyNone);
    std::string bytes(static_cast<std::size_t>(saved.GetSize()), '\0');
    saved.ReadBuffer(bytes.data(), saved.GetSize());
    EXPECT_EQ(bytes, "23456789");
  }

  // Loading denies others to write while it reads, but lets them read.
  ProbingStream loaded(path);
  loaded.LoadFromFile(path, 3);
  EXPECT_EQ(loaded.Bytes(), "23456789");
  EXPECT_TRUE(loaded.probed);
  EXPECT_FALSE(loaded.writerLetIn);
  EXPECT_TRUE(loaded.readerLetIn);
  // The file is free again once loaded.
  EXPECT_TRUE(Opens(path, fw::fmOpenWrite | fw::fmShareExclusive));

  // A file someone already writes cannot be loaded; one that is only read can.
  {
    fw::TFileStream writer(path, fw::fmOpenWrite | fw::fmShareDenyNone);
    MemoryWexkitStream refused;
    EXPECT_THROW(refused.LoadFromFile(path), fw::EFOpenError);
  }
  {
    fw::TFileStream reader(path, fw::fmOpenRead | fw::fmShareDenyNone);
    ProbingStream again(path);
    again.LoadFromFile(path);
    EXPECT_EQ(again.Bytes(), "23456789");
  }
  EXPECT_TRUE(fw::os::DeleteFile(path));
  MemoryWexkitStream missing;
  EXPECT_THROW(missing.LoadFromFile(path), fw::EFOpenError);
}
