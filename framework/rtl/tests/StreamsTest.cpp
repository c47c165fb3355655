// The memory stream and what TStream builds on Read, Write and Seek.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/rtl/Streams.h"

using namespace fw;

namespace {

std::string Contents(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.GetSize()));
}

}  // namespace

TEST(TMemoryStream, WritesReadsAndSeeks) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.GetPosition(), 5);
  EXPECT_EQ(s.GetSize(), 5);
  // Writing past the end leaves zero bytes in the gap.
  s.SetPosition(8);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(Contents(s), std::string("hello\0\0\0!", 9));
  s.SetPosition(1);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, 100), 8);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(s.Read(buf, 1), 0);  // at the end
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 7);
  EXPECT_EQ(s.Seek(1, TSeekOrigin::soCurrent), 8);
  // Shrinking pulls the position back; growing again gives zeros, not the old bytes.
  s.SetSize(2);
  EXPECT_EQ(s.GetPosition(), 2);
  s.SetSize(5);
  EXPECT_EQ(Contents(s), std::string("he\0\0\0", 5));
}

TEST(TMemoryStream, ShortReadsAndWritesRaise) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[8];
  try {
    s.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), u"Stream read error");
  }
  s.SetPosition(-1);  // a stream refuses to write before its start
  try {
    s.WriteBuffer("x", 1);
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), u"Stream write error");
  }
}

TEST(TMemoryStream, CopyFromAndLoadFromStream) {
  TMemoryStream source;
  source.WriteBuffer("0123456789", 10);
  source.SetPosition(4);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(source, 3), 3);
  EXPECT_EQ(Contents(part), "456");
  // A count of 0 (or below) copies the whole source from its start.
  for (Int64 count : {Int64{0}, Int64{-1}}) {
    TMemoryStream all;
    source.SetPosition(7);
    EXPECT_EQ(all.CopyFrom(source, count), 10) << count;
    EXPECT_EQ(Contents(all), "0123456789") << count;
  }
  TMemoryStream loaded;
  loaded.WriteBuffer("old content", 11);
  source.SetPosition(5);
  loaded.LoadFromStream(source);
  EXPECT_EQ(Contents(loaded), "0123456789");
  EXPECT_EQ(loaded.GetPosition(), 0);
}

TEST(TMemoryStream, CapacityBelowTheSizeCutsTheStream) {
  TMemoryStream s;
  s.WriteBuffer("0123456789", 10);
  s.SetCapacity(4);
  EXPECT_EQ(s.GetSize(), 4);
  s.SetPosition(0);
  char buf[16];
  EXPECT_EQ(s.Read(buf, 16), 4);
  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}
