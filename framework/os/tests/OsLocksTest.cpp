// Byte-range locks: exclusive, never waiting, conflicting within one handle, between
// handles and between processes, and not lost when another handle on the file closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"
#include "framework/os/tests/RunTestChild.h"
#include "framework/rtl/SysUtils.h"

using namespace fw;
using namespace fw::os;
using fw::os::testing::TempDir;

namespace {

constexpr Cardinal kLockRW = kGenericRead | kGenericWrite;
constexpr Cardinal kLockShareAll = kShareRead | kShareWrite | kShareDelete;
constexpr char kChildVariable[] = "ALTROVO_OS_LOCK_CHILD";
constexpr int kChildTimeoutMs = 30000;

class OsLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / u"locks.bin";
    FileHandle h = FileCreate(path_, kLockRW, 0, Disposition::CreateAlways);
    ASSERT_NE(h, kInvalidFile);
    const std::string bytes(300, 'x');
    ASSERT_EQ(FileWrite(h, bytes.data(), 300), 300);
    FileClose(h);
  }
  FileHandle Open(Cardinal access = kLockRW) {
    FileHandle h = FileCreate(path_, access, kLockShareAll, Disposition::OpenExisting);
    EXPECT_NE(h, kInvalidFile) << GetLastOsError();
    return h;
  }
  // Tries a lock and takes it off again; the error number when it was refused, 0 otherwise.
  static Cardinal Probe(FileHandle h, std::uint64_t offset, std::uint64_t length) {
    if (!LockFileRange(h, offset, length)) return GetLastOsError();
    EXPECT_TRUE(UnlockFileRange(h, offset, length));
    return 0;
  }

  TempDir dir_;
  UnicodeString path_;
};

// Runs this test program again with only the child probe below, which reports through
// its exit code. -1 when it did not end in time.
int RunChildProbe(const UnicodeString& path) {
  return fw::testing::RunTestChild("OsLockChild.Probe", kChildVariable, ToUtf8(path), kChildTimeoutMs);
}

}  // namespace

TEST_F(OsLocks, SameHandleRefusesOverlaps) {
  FileHandle h = Open();
  ASSERT_TRUE(LockFileRange(h, 10, 5));
  EXPECT_FALSE(LockFileRange(h, 12, 1));
  EXPECT_EQ(GetLastOsError(), kErrorLockViolation);
  EXPECT_FALSE(LockFileRange(h, 0, 11));
  EXPECT_EQ(GetLastOsError(), kErrorLockViolation);
  EXPECT_FALSE(LockFileRange(h, 10, 5));
  EXPECT_TRUE(LockFileRange(h, 15, 5));  // adjacent is fine
  EXPECT_TRUE(LockFileRange(h, 1000, 1));  // beyond the end of the file too
  EXPECT_TRUE(UnlockFileRange(h, 10, 5));
  EXPECT_TRUE(LockFileRange(h, 12, 1));
  EXPECT_TRUE(UnlockFileRange(h, 12, 1));
  EXPECT_TRUE(UnlockFileRange(h, 15, 5));
  EXPECT_TRUE(UnlockFileRange(h, 1000, 1));
  FileClose(h);
}

// Among many held ranges (of two handles, with empty ranges between and on them) a new
// range is refused exactly when it shares a byte with one of them: before, after, inside,
// around, touching either end, or starting where an empty range lies.
TEST_F(OsLocks, ANewRangeIsComparedWithEveryHeldOne) {
  // Windows refuses a range with an empty lock's offset strictly inside it, and an empty
  // range inside a held one; our own lock table lets both pass. The engine takes no empty
  // locks.
#ifdef _WIN32
  constexpr bool kEmptyLockInside = true;
#else
  constexpr bool kEmptyLockInside = false;
#endif
  FileHandle a = Open();
  FileHandle b = Open();
  struct THeld {
    FileHandle* Handle;
    std::uint64_t Offset, Length;
  };
  const std::vector<THeld> held = {{&a, 10, 10}, {&b, 20, 1}, {&a, 25, 0}, {&b, 30, 70},
                                   {&a, 100, 0}, {&a, 150, 0}, {&b, 150, 1}, {&a, 5000, 3}};
  for (const THeld& h : held) ASSERT_TRUE(LockFileRange(*h.Handle, h.Offset, h.Length)) << h.Offset;
  for (std::uint64_t i = 200; i < 1000; i += 2) ASSERT_TRUE(LockFileRange(b, i, 1)) << i;
  struct TCase {
    std::uint64_t Offset, Length;
    bool Refused;
  };
  const std::vector<TCase> cases = {
      {0, 10, false},  {0, 11, true},   {9, 1, false},    {19, 1, true},    {21, 4, false},
      {15, 1, true},   {16, 2, true},
      {21, 9, kEmptyLockInside},  {21, 10, true},  {25, 1, false},   {25, 5, false},   {29, 2, true},
      {50, 1, true},   {99, 1, true},   {100, 1, false},  {100, 50, false}, {100, 51, true},
      {149, 1, false}, {150, 1, true},  {151, 49, false}, {151, 50, true},  {201, 1, false},
      {201, 2, true},  {999, 1, false}, {998, 1, true},
      {4000, 1000, false}, {4000, 1001, true}, {5002, 1, true}, {5003, 1, false}, {0, 6000, true},
  };
  for (const TCase& c : cases) {
    for (FileHandle h : {a, b}) {
      SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Length));
      EXPECT_EQ(Probe(h, c.Offset, c.Length), c.Refused ? kErrorLockViolation : 0u);
    }
  }
  // Taken off again, every range is free once more.
  for (std::uint64_t i = 200; i < 1000; i += 2) ASSERT_TRUE(UnlockFileRange(b, i, 1)) << i;
  for (const THeld& h : held) ASSERT_TRUE(UnlockFileRange(*h.Handle, h.Offset, h.Length)) << h.Offset;
  EXPECT_EQ(Probe(a, 0, 6000), 0u);
  FileClose(a);
  FileClose(b);
}

TEST_F(OsLocks, UnlockNeedsTheExactLockedRange) {
  FileHandle h = Open();
  ASSERT_TRUE(LockFileRange(h, 10, 5));
  EXPECT_FALSE(UnlockFileRange(h, 11, 1));
  EXPECT_EQ(GetLastOsError(), kErrorNotLocked);
  EXPECT_FALSE(UnlockFileRange(h, 10, 6));
  EXPECT_EQ(GetLastOsError(), kErrorNotLocked);
  EXPECT_TRUE(UnlockFileRange(h, 10, 5));
  EXPECT_FALSE(UnlockFileRange(h, 10, 5));
  EXPECT_EQ(GetLastOsError(), kErrorNotLocked);
  FileClose(h);
}

TEST_F(OsLocks, TwoHandlesConflict) {
  FileHandle a = Open(), b = Open();
  ASSERT_TRUE(LockFileRange(a, 0, 10));
  EXPECT_EQ(Probe(b, 5, 1), kErrorLockViolation);
  EXPECT_EQ(Probe(b, 9, 100), kErrorLockViolation);
  EXPECT_EQ(Probe(b, 10, 1), 0u);
  // Another handle cannot take a lock off.
  EXPECT_FALSE(UnlockFileRange(b, 0, 10));
  EXPECT_EQ(GetLastOsError(), kErrorNotLocked);
  EXPECT_EQ(Probe(b, 0, 1), kErrorLockViolation);
  // A handle opened for reading only locks as exclusively.
  FileHandle r = Open(kGenericRead);
  ASSERT_TRUE(LockFileRange(r, 50, 1));
  EXPECT_EQ(Probe(a, 50, 1), kErrorLockViolation);
  FileClose(r);
  FileClose(a);
  FileClose(b);
}

TEST_F(OsLocks, OffsetsBeyondFourGiB) {
  FileHandle a = Open(), b = Open();
  const std::uint64_t high = (std::uint64_t{1} << 32) + 7;
  const std::uint64_t top = (std::uint64_t{1} << 63) + 100;
  ASSERT_TRUE(LockFileRange(a, high, 1));
  EXPECT_EQ(Probe(b, high, 1), kErrorLockViolation);
  EXPECT_EQ(Probe(b, high - 7, 7), 0u);  // the same low 32 bits do not count
  ASSERT_TRUE(LockFileRange(a, top, 10));
  EXPECT_EQ(Probe(b, top + 9, 1), kErrorLockViolation);
  EXPECT_EQ(Probe(a, top + 5, 1), kErrorLockViolation);
  EXPECT_TRUE(UnlockFileRange(a, top, 10));
  EXPECT_TRUE(UnlockFileRange(a, high, 1));
  FileClose(a);
  FileClose(b);
}

TEST_F(OsLocks, ClosingAnotherHandleKeepsTheLock) {
  FileHandle a = Open();
  ASSERT_TRUE(LockFileRange(a, 100, 10));
  FileHandle b = Open();
  FileClose(b);
  FileHandle c = Open();
  EXPECT_EQ(Probe(c, 105, 1), kErrorLockViolation);
  FileClose(c);
  EXPECT_TRUE(UnlockFileRange(a, 100, 10));
  FileClose(a);
}

TEST_F(OsLocks, ClosingTheHandleReleasesItsLocks) {
  FileHandle a = Open(), b = Open();
  ASSERT_TRUE(LockFileRange(a, 100, 10));
  ASSERT_TRUE(LockFileRange(b, 200, 10));
  FileClose(a);
  FileHandle c = Open();
  EXPECT_EQ(Probe(c, 100, 10), 0u);
  EXPECT_EQ(Probe(c, 200, 1), kErrorLockViolation);
  FileClose(b);
  EXPECT_EQ(Probe(c, 200, 1), 0u);
  FileClose(c);
}

TEST_F(OsLocks, TwoProcesses) {
  FileHandle a = Open();
  ASSERT_TRUE(LockFileRange(a, 100, 10));
  // Closing a second handle of this process must not drop the lock for the others.
  FileClose(Open(kGenericRead));
  // The child reports bit 0: locked byte 105, bit 1: locked byte 200, bit 2: refused
  // with a number other than the lock violation.
  EXPECT_EQ(RunChildProbe(path_), 2);
  ASSERT_TRUE(UnlockFileRange(a, 100, 10));
  EXPECT_EQ(RunChildProbe(path_), 3);
  FileClose(a);
}

// The other side of OsLocks.TwoProcesses: acts only in the process that test starts.
TEST(OsLockChild, Probe) {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(L"ALTROVO_OS_LOCK_CHILD");
  if (!value) GTEST_SKIP() << "runs as the child of OsLocks.TwoProcesses";
  const UnicodeString path(reinterpret_cast<const char16_t*>(value));
#else
  const char* value = std::getenv(kChildVariable);
  if (!value) GTEST_SKIP() << "runs as the child of OsLocks.TwoProcesses";
  const UnicodeString path = FromUtf8(value);
#endif
  FileHandle h = FileCreate(path, kLockRW, kLockShareAll, Disposition::OpenExisting);
  if (h == kInvalidFile) std::_Exit(100);
  int code = 0;
  if (LockFileRange(h, 105, 1)) {
    code |= 1;
    UnlockFileRange(h, 105, 1);
  } else if (GetLastOsError() != kErrorLockViolation) {
    code |= 4;
  }
  if (LockFileRange(h, 200, 1)) {
    code |= 2;
    UnlockFileRange(h, 200, 1);
  } else if (GetLastOsError() != kErrorLockViolation) {
    code |= 4;
  }
  FileClose(h);
  std::fflush(stdout);
  std::_Exit(code);
}
