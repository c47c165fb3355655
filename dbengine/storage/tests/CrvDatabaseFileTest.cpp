// The database file's handle: open and create with their errors, positioned reads and
// writes with reconnect, byte locks with Windows semantics, and the search for a database
// inside a larger file.
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDatabaseFile.h"
#include "dbengine/storage/tests/CrvFaultFile.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing {
namespace {

namespace os = fw::os;

// Runs a database file handle against files under a directory held by the fixture, which the test
// framework builds anew for each test. Most tests use the plain handle. Those that need a failing
// write, read, flush or lock use a fault file whose switches are set between calls, so the order
// of those assignments matters. Errors are checked by native code and by message text. The search
// for an embedded database reuses the fixture with a table of file layouts.
class CrvDatabaseFileTest : public ::testing::Test {
 protected:
  UnicodeString PathOf(std::u16string_view name) const { return dir_ / name; }
  TempDir dir_;
};

TEST_F(CrvDatabaseFileTest, OpenStateAndModeErrors) {
  TCrvDatabaseFile file;
  ExpectCrvError([&] { file.GetSize(); }, 30376, u"Cannot perform this operation (GetSize) on a closed file - Native error: 30376");
  ExpectCrvError([&] { file.CreateFile(u"  "); }, 30374, u"Cannot create file with blank FileName - Native error: 30374");
  const Raise missing = Raised([&] { file.OpenFile(PathOf(u"none.db"), 1, 1); });
  EXPECT_EQ(missing.NativeError, 30364);
  // Finding the text at index 0 is a starts-with check; the system's own error text after it is
  // left open.
  EXPECT_EQ(missing.Message.rfind(u"Cannot open file:'" + PathOf(u"none.db") + u"' Error code: 2. ErrorMessage: ", 0), 0u);

  file.CreateFile(PathOf(u"a.db"));
  EXPECT_TRUE(file.IsOpen);
  ExpectCrvError([&] { file.OpenFile(PathOf(u"a.db"), 1, 1); }, 30377,
                 u"Cannot perform this operation (OpenFile) on a opened file - Native error: 30377");
  file.CloseFile();
  EXPECT_EQ(file.Handle, os::kInvalidFile);
  // The file exists and the handle is closed by now, so the mode arguments are what these two
  // calls are refused for, and neither may leave the handle open.
  ExpectCrvError([&] { file.OpenFile(PathOf(u"a.db"), 2, 1); }, 30366, u"Unknown Access mode: '2' - Native error: 30366");
  ExpectCrvError([&] { file.OpenFile(PathOf(u"a.db"), 1, 3); }, 30367, u"Unknown Share mode: '3' - Native error: 30367");
  EXPECT_FALSE(file.IsOpen);
}

// A read-only file must not stop creation. The old five bytes have to be gone: after one byte is
// written, the file holds exactly that byte.
TEST_F(CrvDatabaseFileTest, CreateReplacesAReadOnlyFile) {
  const UnicodeString path = PathOf(u"ro.db");
  WriteFileBytes(path, {1, 2, 3, 4, 5});
  ASSERT_TRUE(os::SetFileAttributes(path, os::kAttrReadOnly));
  TCrvDatabaseFile file;
  file.CreateFile(path);
  EXPECT_EQ(file.GetSize(), 0);
  const Byte b = 7;
  file.WriteBuffer(&b, 1, 0, 1);
  file.CloseFile();
  EXPECT_EQ(ReadFileBytes(path), std::vector<Byte>{7});
}

TEST_F(CrvDatabaseFileTest, ReadsPastTheEndComeShortWithoutFailing) {
  TCrvDatabaseFile file;
  file.CreateFile(PathOf(u"r.db"));
  const Byte data[4] = {1, 2, 3, 4};
  // The arguments are buffer, error code, position and count. Writing 4 bytes at position 10 of an
  // empty file makes it 14 long.
  file.WriteBuffer(data, 1, 10, 4);
  EXPECT_EQ(file.GetSize(), 14);
  Byte out[8] = {};
  Int32 done = -1;
  // Only bytes 12 and 13 exist, so 2 of the 8 asked for arrive, and the first is data[2], which is
  // 3.
  EXPECT_TRUE(file.ReadBuffer(out, 12, 8, &done));
  EXPECT_EQ(done, 2);
  EXPECT_EQ(out[0], 3);
  // Wholly past the end, even the checked read returns 0 instead of raising its code 99.
  EXPECT_EQ(file.ReadBufferChecked(out, 99, 100, 8), 0);
  file.SetSize(4);
  EXPECT_EQ(file.GetSize(), 4);
  // Resizing also leaves the position at the new end.
  EXPECT_EQ(file.GetPosition(), 4);
}

TEST_F(CrvDatabaseFileTest, FailedWriteRaisesTheCallersCodeAndDeadHandleIsReopened) {
  auto owned = std::make_unique<TFaultFile>();
  TFaultFile& file = *owned;
  file.CreateFile(PathOf(u"w.db"));
  const Byte data[3] = {9, 8, 7};
  file.CutMode = TFaultFile::Mode::Fail;
  file.AllowedWrites = 0;
  // The code passed to the write, 12345, is the one raised, so each caller can tell its own
  // failure apart.
  const Raise failed = Raised([&] { file.WriteBuffer(data, 12345, 5, 3); });
  EXPECT_EQ(failed.NativeError, 12345);
  EXPECT_EQ(failed.Message.rfind(u"Cannot Write to file: '" + PathOf(u"w.db") + u"' Position = 5, Count = 3, ", 0), 0u);
  EXPECT_EQ(file.Refused, 2);  // the write and its one retry

  // A handle that stops answering is reopened once and the write goes through.
  file.CutMode = TFaultFile::Mode::None;
  file.CloseFile();
  file.OpenFile(PathOf(u"w.db"), kCrvAccessReadWrite, kCrvShareReadWrite);
  // The count so far is kept because only the difference matters below.
  const int opens = file.ReopenCount;
  file.KillHandle = true;
  file.FailReads = true;
  Byte out[3] = {};
  // Reads still fail after the reopen, so this returns false without raising, and exactly one
  // reopen is allowed instead of an endless retry.
  EXPECT_FALSE(file.ReadBuffer(out, 5, 3));
  EXPECT_EQ(file.ReopenCount, opens + 1);
  file.FailReads = false;
  // Works on the reopened handle, with no explicit open by the caller.
  file.WriteBuffer(data, 1, 5, 3);
  EXPECT_EQ(file.ReadBufferChecked(out, 1, 5, 3), 3);
  EXPECT_EQ(std::memcmp(out, data, 3), 0);
}

// A write that stores fewer bytes than asked without an error (a full disk) is a failure,
// reported with the disk-full code; so is a flush that fails.
TEST_F(CrvDatabaseFileTest, PartialWriteAndFailedFlushRaise) {
  TFaultFile file;
  file.CreateFile(PathOf(u"p.db"));
  const Byte data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  file.WriteBuffer(data, 1, 0, 8);
  file.CutMode = TFaultFile::Mode::Partial;
  // The limit counts from the file's first write, so setting it to the number already made means
  // the next one is cut.
  file.AllowedWrites = file.Writes;
  const Raise failed = Raised([&] { file.WriteBuffer(data, 23456, 8, 8); });
  EXPECT_EQ(failed.NativeError, 23456);
  EXPECT_EQ(failed.Message.rfind(u"Cannot Write to file: '" + PathOf(u"p.db") + u"' Position = 8, Count = 8, ", 0), 0u);
  EXPECT_NE(failed.Message.find(u"ErrorCode:" + fw::IntToStr(static_cast<int>(os::kErrorDiskFull)) + u"."), UnicodeString::npos);
  EXPECT_EQ(file.Log, "WWW");  // the whole write, then the short one and its retry
  // The first 8 bytes plus 4 of the second 8; the retry adds nothing beyond them.
  EXPECT_EQ(file.GetSize(), 12);

  file.CutMode = TFaultFile::Mode::None;
  file.FlushFileBuffers();
  EXPECT_EQ(file.Log, "WWWF");
  file.FailFlushes = true;
  // A flush takes no caller's code, so it raises a fixed one.
  EXPECT_EQ(Raised([&] { file.FlushFileBuffers(); }).NativeError, 30379);
}

// Locks conflict with every other lock of the byte: from another handle and from the
// same one; probing leaves the byte free.
TEST_F(CrvDatabaseFileTest, ByteLocksConflictWithinAndBetweenHandles) {
  const UnicodeString path = PathOf(u"l.db");
  WriteFileBytes(path, std::vector<Byte>(100, 0));
  TCrvDatabaseFile a;
  TCrvDatabaseFile b;
  a.OpenFile(path, kCrvAccessReadWrite, kCrvShareReadWrite);
  b.OpenFile(path, kCrvAccessReadWrite, kCrvShareReadWrite);
  // Byte 360 lies beyond the 100-byte file; a lock does not need the byte to exist.
  ASSERT_TRUE(a.LockByte(1, 360));
  EXPECT_FALSE(a.LockByte(1, 360));
  EXPECT_FALSE(b.LockByte(1, 360));
  EXPECT_TRUE(b.IsByteLocked(360));
  EXPECT_TRUE(a.IsByteLocked(360));
  // The count comes before the position: 10 bytes from 355 cover 355 to 364 and include 360, while
  // 10 from 361 miss it.
  EXPECT_TRUE(b.IsRegionLocked(10, 355));
  EXPECT_FALSE(b.IsRegionLocked(10, 361));
  EXPECT_FALSE(b.UnlockByte(1, 360));  // not b's lock
  EXPECT_TRUE(a.UnlockByte(1, 360));
  EXPECT_FALSE(b.IsByteLocked(360));
  // Since a handle conflicts even with itself, a lock left by one of b's probes would make this
  // fail.
  EXPECT_TRUE(b.LockByte(1, 360));  // the probes left nothing behind
  EXPECT_FALSE(b.LockingUnavailable);
}

// A lock violation is an ordinary refusal and keeps locking on. A lost network name instead
// switches it off: locking and unlocking then report success and probes report free, although
// LockError is still set.
TEST_F(CrvDatabaseFileTest, AccessErrorTurnsLockingOffForTheHandle) {
  const UnicodeString path = PathOf(u"n.db");
  WriteFileBytes(path, std::vector<Byte>(10, 0));
  TFaultFile file;
  file.OpenFile(path, kCrvAccessReadWrite, kCrvShareReadWrite);
  file.LockError = os::kErrorLockViolation;
  EXPECT_FALSE(file.LockByte(1, 4));
  EXPECT_FALSE(file.LockingUnavailable);
  file.LockError = os::kErrorNetnameDeleted;
  EXPECT_TRUE(file.LockByte(1, 4));
  EXPECT_TRUE(file.LockingUnavailable);
  EXPECT_TRUE(file.UnlockByte(1, 4));
  EXPECT_FALSE(file.IsRegionLocked(2, 4));
}

// One file layout and the search result expected for it.
struct OffsetCase {
  const char* Name;
  Int64 Prefix;        // bytes before the signature (-1: no signature)
  fw::Word SizeField;      // header-size field after the signature
  bool Found;
  Int64 Offset;
};

class CrvFindDatabaseOffset : public CrvDatabaseFileTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(CrvFindDatabaseOffset, FindsTheSignatureFollowedByTheHeaderSize) {
  const OffsetCase& c = GetParam();
  std::vector<Byte> bytes(30000, 0x5A);
  if (c.Prefix >= 0) {
    std::memcpy(bytes.data() + c.Prefix, kCrvDatabaseSignature, 16);
    // The size field is stored low byte first: 76 becomes 76, 0.
    bytes[static_cast<std::size_t>(c.Prefix) + 16] = static_cast<Byte>(c.SizeField);
    bytes[static_cast<std::size_t>(c.Prefix) + 17] = static_cast<Byte>(c.SizeField >> 8);
  }
  const UnicodeString path = PathOf(u"f.db");
  WriteFileBytes(path, bytes);
  TCrvDatabaseFile file;
  file.OpenFile(path, kCrvAccessRead, kCrvShareReadWrite);
  // An arbitrary position, to show that the search puts it back whether or not it finds anything.
  file.SetPosition(1234);
  // Starts at -1 so that a failed search is seen to set the offset to 0.
  Int64 offset = -1;
  EXPECT_EQ(file.FindDatabaseOffset(offset), c.Found);
  EXPECT_EQ(offset, c.Offset);
  EXPECT_EQ(file.GetPosition(), 1234);
}

// The edge cases sit around offset 10000. From 9990 the 16-byte signature itself crosses it; from
// 9983 the signature ends at 9998 and the size field takes bytes 9999 and 10000. At 30000 - 18 the
// signature and its field end exactly with the file.
INSTANTIATE_TEST_SUITE_P(Cases, CrvFindDatabaseOffset,
                         ::testing::Values(OffsetCase{"AtStart", 0, 76, true, 0},
                                           OffsetCase{"Inside", 12345, 76, true, 12345},
                                           OffsetCase{"StraddlesWindows", 9990, 76, true, 9990},
                                           OffsetCase{"SizeFieldAcrossWindow", 9983, 76, true, 9983},
                                           OffsetCase{"WrongSizeField", 12345, 77, false, 0},
                                           OffsetCase{"NearTheEnd", 30000 - 18, 76, true, 30000 - 18},
                                           OffsetCase{"None", -1, 0, false, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace crv::testing
