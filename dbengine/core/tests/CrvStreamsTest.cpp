/*
 * Drives the memory, temporary and file streams, and the free routines that move whole blocks
 * between a buffer and a stream, through real reads and writes. Copying between streams is checked
 * mostly on memory streams; a file comes in where a destination has to refuse bytes. Failures are
 * caught with Raised, which hands back the native error number and the message. Streams on a file
 * often stand in a block of their own, since the file is looked at or opened again after they are
 * destroyed.
 */
#include "dbengine/core/CrvStreams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/core/tests/TestData.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/StrUtils.h"

namespace {

using crv::TCrvFileStream;
using crv::TCrvMemoryStream;
using crv::TCrvTemporaryStream;
using crv::testing::Bytes;
using crv::testing::Raise;
using crv::testing::Raised;
using crv::testing::ReadAll;
using crv::testing::WriteBytes;
using fw::TSeekOrigin;

using fw::UnicodeString;

// The first write into an empty stream takes just the 10 bytes it needs. The eleventh byte no
// longer fits, and the block becomes 22 bytes, twice the new size of 11 and not twice the old
// capacity.
TEST(CrvMemoryStream, GrowsByDoublingAndZeroesWhatItGains) {
  TCrvMemoryStream s;
  WriteBytes(s, Bytes(10, 0xAA));
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.Capacity(), 10);
  WriteBytes(s, Bytes{0xBB});
  EXPECT_EQ(s.Capacity(), 22);

  // Shrinking keeps the block; growing again must not bring the old bytes back.
  void* block = s.Memory();
  // The position stood at 11 and is pulled back to the new end at 4, while the capacity stays 22.
  s.SetSize(4);
  EXPECT_EQ(s.Memory(), block);
  EXPECT_EQ(s.Capacity(), 22);
  EXPECT_EQ(s.GetPosition(), 4);
  s.SetSize(11);
  EXPECT_EQ(ReadAll(s), (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0, 0, 0, 0}));

  // A write beyond the end fills the gap with zeros.
  s.Seek(5, TSeekOrigin::soEnd);
  // Seeking counts from the end at 11, so 11 + 5 = 16, and the one byte written there makes the
  // size 17.
  EXPECT_EQ(s.GetPosition(), 16);
  WriteBytes(s, Bytes{0xCC});
  const Bytes all = ReadAll(s);
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(Bytes(all.begin() + 11, all.end()), (Bytes{0, 0, 0, 0, 0, 0xCC}));

  s.SetSize(0);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST(CrvMemoryStream, AdoptsABlockAndReadsWithinItsSize) {
  // The constructor gets no length, so the block has to come from MemoryManager, which knows that
  // it holds 6 bytes. The test hands the block over and does not free it.
  void* block = crv::MemoryManager.GetMem(6);
  std::memcpy(block, "abcdef", 6);
  TCrvMemoryStream s(block);
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.Capacity(), 6);
  char buf[8] = {};
  s.SetPosition(4);
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s.Read(buf, 8), 0);
  // Positions outside the block read and write nothing.
  s.Seek(-10, TSeekOrigin::soBeginning);
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Write(buf, 1), 0);

  // With no block to adopt, the second argument only reserves room: 64 bytes of capacity and a
  // size of 0.
  TCrvMemoryStream withCapacity(nullptr, 64);
  EXPECT_EQ(withCapacity.GetSize(), 0);
  EXPECT_EQ(withCapacity.Capacity(), 64);
}

// The whole content is saved, whatever the source's position, and written from the destination's
// position 3 on. Both positions are put back afterwards, so the destination stands before the new
// bytes and not behind them.
TEST(CrvStream, SaveToStreamCopiesInBlocksAndRestoresPositions) {
  const Bytes content = crv::testing::TextLike(1000);
  TCrvMemoryStream source;
  WriteBytes(source, content);
  source.SetPosition(123);
  source.CopyBlockSize = 64;
  std::vector<double> progress;
  source.OnProgress = [&](crv::TCrvStream* sender, double percent) {
    EXPECT_EQ(sender, &source);
    progress.push_back(percent);
  };
  TCrvMemoryStream dest;
  WriteBytes(dest, Bytes{1, 2, 3});
  source.SaveToStream(dest);
  EXPECT_EQ(source.GetPosition(), 123);
  EXPECT_EQ(dest.GetPosition(), 3);
  Bytes expected{1, 2, 3};
  expected.insert(expected.end(), content.begin(), content.end());
  EXPECT_EQ(ReadAll(dest), expected);
  // 1000 bytes in blocks of 64 are 15 full blocks and a last one of 40, thus 16 reports between
  // the opening 0 and the closing 100.
  ASSERT_EQ(progress.size(), 2u + 16u);  // 0, one per block, 100
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
}

TEST(CrvStream, LoadFromStreamRangeReplacesTheContent) {
  const Bytes content = crv::testing::TextLike(500);
  TCrvMemoryStream source;
  WriteBytes(source, content);
  source.SetPosition(7);
  TCrvMemoryStream s;
  WriteBytes(s, Bytes(900, 0xEE));
  s.CopyBlockSize = 33;
  // The count comes before the start: 200 bytes from position 100, which is content 100 to 299.
  // Blocks of 33 do not divide 200, so a short last block is copied as well, and none of the 900
  // old bytes stay.
  s.LoadFromStreamRange(source, 200, 100);
  EXPECT_EQ(ReadAll(s), Bytes(content.begin() + 100, content.begin() + 300));
  EXPECT_EQ(source.GetPosition(), 7);

  TCrvTemporaryStream t;
  t.LoadFromStream(source);
  EXPECT_EQ(ReadAll(t), content);
}

TEST(CrvStream, CopyErrors) {
  TCrvMemoryStream source;
  WriteBytes(source, Bytes(50, 1));
  TCrvMemoryStream s;
  WriteBytes(s, Bytes(5, 9));

  Raise e = Raised([&] { s.LoadFromStreamRange(source, 100, 0); });
  EXPECT_EQ(e.NativeError, 10148);
  EXPECT_EQ(e.Message,
            u"Cannot read from stream. Position = 0, Stream size = 50, Block size = 100, Bytes Read = 50 - Native error: "
            u"10148");

  // A copy block size of 0 is refused before either stream is touched.
  s.SetSize(0);
  WriteBytes(s, Bytes(5, 9));
  s.CopyBlockSize = 0;
  source.SetPosition(17);
  e = Raised([&] { s.LoadFromStream(source); });
  EXPECT_EQ(e.NativeError, 10419);
  EXPECT_EQ(e.Message, u"Stream block size = 0 is not allowed - Native error: 10419");
  // Saving has its own error number, 10418 against 10419 for loading, and the checks below show
  // that both streams kept their size.
  e = Raised([&] { s.SaveToStream(source); });
  EXPECT_EQ(e.NativeError, 10418);
  EXPECT_EQ(ReadAll(s), Bytes(5, 9));
  EXPECT_EQ(source.GetSize(), 50);

  // A destination that takes no bytes.
  const fw::os::testing::TempDir dir;
  const UnicodeString path = dir / u"CrvStreamsReadOnly.tmp";
  { TCrvFileStream create(path, false, crv::kCrvFileCreateMode); }
  {
    // The file was created empty just before, so it can be opened for reading only. The block size
    // of 20 set on the source is the one the message names.
    TCrvFileStream readOnly(path, false, fw::fmOpenRead | fw::fmShareDenyNone);
    source.CopyBlockSize = 20;
    e = Raised([&] { source.SaveToStream(readOnly); });
    EXPECT_EQ(e.NativeError, 10147);
    EXPECT_EQ(e.Message,
              u"Cannot write to stream. Position = 0, Stream size = 0, Block size = 20, Bytes Write = 0 - Native error: "
              u"10147");
  }
}

// The limit is 1048576 bytes: a stream filled exactly to it is still in memory. The count is added
// to the whole size and not to the position, so one byte rewritten at 1000 is enough. The move
// must carry over both content and position.
TEST(CrvTemporaryStream, MovesToAFileOnlyPastItsLimit) {
  const Bytes first = crv::testing::Random(1048576);
  TCrvTemporaryStream s;
  WriteBytes(s, first);
  EXPECT_TRUE(s.InMemory());
  s.SetPosition(1000);
  WriteBytes(s, Bytes{0x11});  // rewriting inside: no growth, but Size + count passes the limit
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.GetPosition(), 1001);
  const UnicodeString file = s.TemporaryFileName();
  EXPECT_EQ(fw::ExtractFileName(file).substr(0, 3), u"Crv");
  EXPECT_EQ(fw::ExtractFilePath(file), fw::os::GetTempFolder());
  EXPECT_TRUE(fw::os::FileExists(file));
  Bytes expected = first;
  expected[1000] = 0x11;
  EXPECT_EQ(ReadAll(s), expected);
  // It stays in the file, also when it shrinks.
  s.SetSize(10);
  WriteBytes(s, Bytes{1});
  EXPECT_FALSE(s.InMemory());
}

TEST(CrvTemporaryStream, TheFileGoesWithTheStream) {
  UnicodeString file;
  {
    TCrvTemporaryStream s;
    WriteBytes(s, Bytes(1048576, 1));
    EXPECT_TRUE(s.InMemory());
    s.SetPosition(1048576);
    WriteBytes(s, Bytes{2});
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.GetSize(), 1048577);
    EXPECT_EQ(s.GetPosition(), 1048577);
    file = s.TemporaryFileName();
    EXPECT_TRUE(fw::os::FileExists(file));
  }
  EXPECT_FALSE(fw::os::FileExists(file));
}

TEST(CrvTemporaryStream, KeepInMemoryNeverMakesAFile) {
  TCrvTemporaryStream s(true);
  WriteBytes(s, Bytes(1048576, 1));
  WriteBytes(s, Bytes(600000, 2));
  EXPECT_TRUE(s.InMemory());
  EXPECT_TRUE(s.TemporaryFileName().empty());
  EXPECT_EQ(s.GetSize(), 1648576);
}

TEST(CrvFileStream, CreateOpenAndSetSize) {
  const fw::os::testing::TempDir dir;
  const UnicodeString path = dir / u"CrvStreamsFile.tmp";
  {
    TCrvFileStream f(path, false, crv::kCrvFileCreateMode);
    WriteBytes(f, crv::testing::TextLike(100));
    f.SetPosition(80);
    f.SetSize(50);  // the position follows a shorter end
    EXPECT_EQ(f.GetSize(), 50);
    EXPECT_EQ(f.GetPosition(), 50);
    f.SetPosition(20);
    f.SetSize(70);  // but stays where it was before a longer one
    EXPECT_EQ(f.GetSize(), 70);
    EXPECT_EQ(f.GetPosition(), 20);
  }
  {
    TCrvFileStream f(path, false, fw::fmOpenReadWrite | fw::fmShareExclusive);
    const Bytes all = ReadAll(f);
    const Bytes text = crv::testing::TextLike(100);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 50), Bytes(text.begin(), text.begin() + 50));
  }

  const UnicodeString missing = dir / u"CrvNoSuchFolder" + fw::os::PathDelimiter() + u"x.tmp";
  Raise e = Raised([&] { TCrvFileStream f(missing, false, fw::fmOpenRead); });
  EXPECT_EQ(e.NativeError, 10105);
  EXPECT_EQ(e.Message, u"Cannot open file. FileName = " + missing + u", Mode = 0 - Native error: 10105");
  e = Raised([&] { TCrvFileStream f(missing, true, crv::kCrvFileCreateMode); });
  EXPECT_EQ(e.NativeError, 10104);
  EXPECT_EQ(e.Message, u"Cannot create file. FileName = " + missing + u" - Native error: 10104");
}

TEST(CrvFileStream, TemporaryFileIsDeletedOnClose) {
  const fw::os::testing::TempDir dir;
  const UnicodeString path = dir / u"CrvStreamsTemporary.tmp";
  {
    // The second argument marks the file as temporary; CreateOpenAndSetSize passes false and can
    // open its file again.
    TCrvFileStream f(path, true, crv::kCrvFileCreateMode);
    WriteBytes(f, Bytes(10, 1));
    EXPECT_TRUE(fw::os::FileExists(path));
  }
  EXPECT_FALSE(fw::os::FileExists(path));
}

TEST(CrvStreamRoutines, ShortTransfersAndFailedPositioningRaiseTheCallersCode) {
  TCrvMemoryStream s;
  WriteBytes(s, Bytes(10, 1));
  s.SetPosition(4);
  Bytes buf(20);
  // Only 6 bytes are left after position 4. This routine takes anything short of the full 20 as a
  // failure and raises it under the number given by the caller.
  Raise e = Raised([&] { crv::StreamReadBuffer(buf.data(), 20, s, 10555); });
  EXPECT_EQ(e.Message,
            u"Cannot read from stream. Position = 4, Stream size = 10, Block size = 20, Bytes Read = 6 - Native error: "
            u"10555");
  s.SetPosition(0);
  crv::StreamReadBuffer(buf.data(), 10, s, 1);
  // The read left the position at the end, so 20 more bytes make the size 30. The 1 is an error
  // number that goes unused when the transfer is complete.
  crv::StreamWriteBuffer(buf.data(), 20, s, 1);
  EXPECT_EQ(s.GetSize(), 30);
  // The error number comes before the position here: 3 is the target and 1 the number.
  crv::StreamSetPosition(s, 1, 3);
  EXPECT_EQ(s.GetPosition(), 3);

  e = Raised([&] { crv::StreamSetPosition(s, 20777, fw::Int64{1} << 40); });
  EXPECT_EQ(e.NativeError, 20777);
  EXPECT_EQ(e.Message, u"Cannot set stream position to 1099511627776. Position = 3, Size = 30 - Native error: 20777");

  const fw::os::testing::TempDir dir;
  const UnicodeString path = dir / u"CrvStreamsRoutines.tmp";
  { TCrvFileStream create(path, false, crv::kCrvFileCreateMode); }
  {
    TCrvFileStream readOnly(path, false, fw::fmOpenRead);
    e = Raised([&] { crv::StreamWriteBuffer(buf.data(), 5, readOnly, 30999); });
    EXPECT_EQ(e.Message,
              u"Cannot write to stream. Position = 0, Stream size = 0, Block size = 5, Bytes Write = 0 - Native error: "
              u"30999");
  }
}

TEST(CrvStreamRoutines, TemporaryFileNames) {
  // The call creates the file as well as naming it, which the existence check shows, so the test
  // has to delete both.
  const UnicodeString a = crv::GetTemporaryFileName();
  const UnicodeString b = crv::GetTemporaryFileName();
  EXPECT_NE(a, b);
  for (const auto& name : {a, b}) {
    EXPECT_EQ(fw::ExtractFileName(name).substr(0, 3), u"Crv");
    EXPECT_EQ(fw::ExtractFilePath(name), fw::os::GetTempFolder());
    EXPECT_TRUE(fw::os::FileExists(name));
    fw::os::DeleteFile(name);
  }
}

}  // namespace
