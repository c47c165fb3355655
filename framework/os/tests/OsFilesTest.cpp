#include <gtest/gtest.h>

#ifdef _WIN32
#include "framework/vcl/Win.h"
#include <winioctl.h>
#undef DeleteFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef CreateDirectory
#undef RemoveDirectory
#undef GetModuleFileName
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/os/Os.h"
#include "framework/os/tests/FolderLink.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/SysUtils.h"
#ifndef _WIN32
#include "framework/os/tests/RunTestChild.h"
#endif

using namespace fw;
using namespace fw::os;
using fw::os::testing::TempDir;

namespace {

constexpr Cardinal kRW = kGenericRead | kGenericWrite;
constexpr Cardinal kShareAll = kShareRead | kShareWrite | kShareDelete;

void WriteBytes(const UnicodeString& path, std::string_view bytes) {
  FileHandle h = FileCreate(path, kGenericWrite, 0, Disposition::CreateAlways);
  ASSERT_NE(h, kInvalidFile) << GetLastOsError();
  ASSERT_EQ(FileWrite(h, bytes.data(), static_cast<std::int64_t>(bytes.size())), static_cast<std::int64_t>(bytes.size()));
  FileClose(h);
}

std::string ReadAll(FileHandle h) {
  std::string s(static_cast<size_t>(FileGetSize(h)), '\0');
  EXPECT_EQ(FileReadAt(h, 0, s.data(), static_cast<std::int64_t>(s.size())), static_cast<std::int64_t>(s.size()));
  return s;
}

// Keeps a gap in the file from taking disk space. Linux file systems do that by themselves.
bool SetSparse(FileHandle h) {
#ifdef _WIN32
  DWORD returned = 0;
  return DeviceIoControl(reinterpret_cast<HANDLE>(h), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
#else
  (void)h;
  return true;
#endif
}

// Wine keeps no temporary attribute, and run as root it lets everyone write read-only
// files, as it maps that attribute onto Unix permissions.
bool RunningUnderWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool ReadOnlyHoldsForWriting(const UnicodeString& readOnlyFile) {
  FileHandle h = FileCreate(readOnlyFile, kGenericWrite, kShareAll, Disposition::OpenExisting);
  if (h == kInvalidFile) return true;
  FileClose(h);
  return false;
}

// Days since 1601-01-01 of a civil date, to turn the clock into FILETIME values.
std::uint64_t ToFileTime(const SystemTime& t) {
  int y = t.Year, m = t.Month;
  y -= m <= 2;
  const int era = y / 400, yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.Day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t daysSince1970 = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  const std::int64_t secs = daysSince1970 * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
  return static_cast<std::uint64_t>((secs + 11644473600LL) * 10000000LL + t.Milliseconds * 10000LL);
}

}  // namespace

TEST(OsFiles, DispositionsAndErrorNumbers) {
  TempDir dir;
  const UnicodeString path = dir / u"a.bin";

  EXPECT_EQ(FileCreate(path, kGenericRead, 0, Disposition::OpenExisting), kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorFileNotFound);
  EXPECT_EQ(FileCreate(dir / u"missing/a.bin", kGenericRead, 0, Disposition::OpenExisting), kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorPathNotFound);
  EXPECT_EQ(FileCreate(dir / u"missing/a.bin", kRW, 0, Disposition::CreateAlways), kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorPathNotFound);
  EXPECT_EQ(FileCreate(path, kRW, 0, Disposition::TruncateExisting), kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorFileNotFound);

  FileHandle h = FileCreate(path, kRW, 0, Disposition::CreateNew);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(FileWrite(h, "hello", 5), 5);
  FileClose(h);

  EXPECT_EQ(FileCreate(path, kRW, 0, Disposition::CreateNew), kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorFileExists);

  h = FileCreate(path, kRW, 0, Disposition::OpenAlways);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorAlreadyExists);
  EXPECT_EQ(FileGetSize(h), 5);
  FileClose(h);

  h = FileCreate(path, kRW, 0, Disposition::CreateAlways);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorAlreadyExists);
  EXPECT_EQ(FileGetSize(h), 0);
  FileClose(h);

  h = FileCreate(dir / u"new.bin", kRW, 0, Disposition::OpenAlways);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorSuccess);
  FileClose(h);

  // A folder is no file.
  EXPECT_EQ(FileCreate(dir.Path(), kGenericRead, kShareAll, Disposition::OpenExisting), kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorAccessDenied);
}

// Threads sharing one handle (the sessions of one database file) read and write at their
// own offsets at the same time: each call is one step, whatever the others do meanwhile.
TEST(OsFiles, PositionedAccessFromThreadsSharingAHandle) {
  TempDir dir;
  FileHandle h = FileCreate(dir / u"shared.bin", kRW, 0, Disposition::CreateAlways);
  ASSERT_NE(h, kInvalidFile);
  constexpr int kThreads = 4, kBlocks = 64, kBlock = 512, kRounds = 3000;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0}, ready{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> mine(kBlock), back(kBlock);
      // All threads start together, so that their calls overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Thread t owns every kThreads-th block.
        const int block = (round % (kBlocks / kThreads)) * kThreads + t;
        std::fill(mine.begin(), mine.end(), static_cast<char>('a' + (t * 7 + round) % 26));
        const std::int64_t at = static_cast<std::int64_t>(block) * kBlock;
        if (FileWriteAt(h, at, mine.data(), kBlock) != kBlock) ++wrong;
        if (FileReadAt(h, at, back.data(), kBlock) != kBlock || back != mine) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  FileClose(h);
}

TEST(OsFiles, PositionedAndSequentialAccess) {
  TempDir dir;
  FileHandle h = FileCreate(dir / u"a.bin", kRW, 0, Disposition::CreateAlways);
  ASSERT_NE(h, kInvalidFile);

  EXPECT_EQ(FileWriteAt(h, 10, "world", 5), 5);
  EXPECT_EQ(FileGetSize(h), 15);
  EXPECT_EQ(FileWriteAt(h, 0, "hello", 5), 5);
  EXPECT_EQ(ReadAll(h), std::string("hello\0\0\0\0\0world", 15));

  char buf[8] = {};
  EXPECT_EQ(FileReadAt(h, 12, buf, 8), 3);  // short at the end of the file
  EXPECT_EQ(std::string(buf, 3), "rld");
  EXPECT_EQ(FileReadAt(h, 100, buf, 8), 0);  // past the end is no error

  EXPECT_EQ(FileSeek(h, 2, 0), 2);
  EXPECT_EQ(FileRead(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "llo");
  EXPECT_EQ(FileSeek(h, 0, 1), 5);
  EXPECT_EQ(FileSeek(h, -5, 2), 10);
  EXPECT_EQ(FileWrite(h, "W", 1), 1);
  EXPECT_EQ(FileSeek(h, 0, 2), 15);
  EXPECT_EQ(FileRead(h, buf, 8), 0);

  EXPECT_EQ(FileSeek(h, -1, 0), -1);
  EXPECT_EQ(GetLastOsError(), kErrorNegativeSeek);
  EXPECT_TRUE(FileFlush(h));
  EXPECT_TRUE(FileClose(h));
}

// What the callers of the positioned calls rely on: their bytes land at the offset asked for
// whatever the handle's position, and sequential access after them starts where a seek puts
// it. Off Windows the position is not touched at all (no system call spent on it).
TEST(OsFiles, PositionedCallsGoByTheirOffsetNotTheHandlesPosition) {
  TempDir dir;
  FileHandle h = FileCreate(dir / u"p.bin", kRW, 0, Disposition::CreateAlways);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(FileWrite(h, "0123456789", 10), 10);
  EXPECT_EQ(FileSeek(h, 7, 0), 7);
  EXPECT_EQ(FileWriteAt(h, 1, "ab", 2), 2);
  char buf[4] = {};
  EXPECT_EQ(FileReadAt(h, 0, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0ab3");
  EXPECT_EQ(FileReadAt(h, 8, buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
#ifndef _WIN32
  EXPECT_EQ(FileSeek(h, 0, 1), 7);
#endif
  EXPECT_EQ(FileSeek(h, 2, 0), 2);
  EXPECT_EQ(FileRead(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "b34");
  // A rewrite of the whole file followed by a cut to its new length, as settings files do.
  EXPECT_EQ(FileWriteAt(h, 0, "xyz", 3), 3);
  EXPECT_TRUE(FileSetSize(h, 3));
  EXPECT_EQ(ReadAll(h), "xyz");
  EXPECT_TRUE(FileClose(h));
}

TEST(OsFiles, SetSizeTruncatesAndExtendsKeepingThePosition) {
  TempDir dir;
  FileHandle h = FileCreate(dir / u"a.bin", kRW, 0, Disposition::CreateAlways);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(FileWrite(h, "0123456789", 10), 10);
  EXPECT_EQ(FileSeek(h, 3, 0), 3);
  EXPECT_TRUE(FileSetSize(h, 4));
  EXPECT_EQ(FileGetSize(h), 4);
  EXPECT_EQ(FileSeek(h, 0, 1), 3);
  EXPECT_TRUE(FileSetSize(h, 8));
  EXPECT_EQ(ReadAll(h), std::string("0123\0\0\0\0", 8));
  EXPECT_FALSE(FileSetSize(h, -1));
  FileClose(h);
}

TEST(OsFiles, AccessTheHandleLacksIsDenied) {
  TempDir dir;
  const UnicodeString path = dir / u"a.bin";
  WriteBytes(path, "abc");
  FileHandle r = FileCreate(path, kGenericRead, kShareAll, Disposition::OpenExisting);
  ASSERT_NE(r, kInvalidFile);
  EXPECT_EQ(FileWrite(r, "x", 1), -1);
  EXPECT_EQ(GetLastOsError(), kErrorAccessDenied);
  EXPECT_EQ(FileWriteAt(r, 0, "x", 1), -1);
  EXPECT_EQ(GetLastOsError(), kErrorAccessDenied);
  EXPECT_FALSE(FileSetSize(r, 1));
  if (!RunningUnderWine()) {
    EXPECT_EQ(GetLastOsError(), kErrorAccessDenied);  // Wine says kErrorInvalidParameter
  }
  FileHandle w = FileCreate(path, kGenericWrite, kShareAll, Disposition::OpenExisting);
  ASSERT_NE(w, kInvalidFile);
  char c;
  EXPECT_EQ(FileRead(w, &c, 1), -1);
  EXPECT_EQ(GetLastOsError(), kErrorAccessDenied);
  FileClose(w);
  FileClose(r);
  EXPECT_FALSE(FileClose(r));
  EXPECT_EQ(GetLastOsError(), kErrorInvalidHandle);
}

TEST(OsFiles, OffsetsBeyondFourGiB) {
  TempDir dir;
  FileHandle h = FileCreate(dir / u"big.bin", kRW, 0, Disposition::CreateAlways);
  ASSERT_NE(h, kInvalidFile);
  const std::int64_t offset = (5LL << 30) + 123;
  // Only where the file system keeps the gap sparse: never fill gigabytes on a disk.
  if (!SetSparse(h)) {
    FileClose(h);
    GTEST_SKIP() << "no sparse files here";
  }
  if (FileWriteAt(h, offset, "far", 3) != 3) {
    FileClose(h);
    GTEST_SKIP() << "file system refused a 5 GiB offset: " << GetLastOsError();
  }
  EXPECT_EQ(FileGetSize(h), offset + 3);
  char buf[4] = {};
  EXPECT_EQ(FileReadAt(h, offset - 1, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("\0far", 4));
  EXPECT_EQ(FileSeek(h, offset, 0), offset);
  EXPECT_EQ(FileRead(h, buf, 3), 3);
  EXPECT_TRUE(FileSetSize(h, offset));
  EXPECT_EQ(FileGetSize(h), offset);
  FileClose(h);
}

TEST(OsFiles, ShareModes) {
  struct Case {
    Cardinal access1, share1, access2, share2;
    bool secondOpens;
  };
  const Case cases[] = {
      {kGenericRead, kShareRead, kGenericRead, kShareRead, true},
      {kGenericRead, kShareRead, kGenericWrite, kShareRead, false},       // first does not share writing
      {kRW, kShareRead | kShareWrite, kGenericRead, kShareRead, false},  // second does not share what first does
      {kRW, 0, kGenericRead, kShareAll, false},
      {kRW, kShareRead | kShareWrite, kRW, kShareRead | kShareWrite, true},
      {kGenericWrite, kShareRead, kGenericRead, kShareWrite, true},
      {kGenericWrite, kShareRead, kGenericRead, kShareRead, false},
      {kGenericRead, kShareRead, kDeleteAccess, kShareAll, false},
      {kGenericRead, kShareAll, kDeleteAccess, kShareAll, true},
  };
  TempDir dir;
  const UnicodeString path = dir / u"shared.bin";
  WriteBytes(path, "data");
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    FileHandle a = FileCreate(path, c.access1, c.share1, Disposition::OpenExisting);
    ASSERT_NE(a, kInvalidFile);
    FileHandle b = FileCreate(path, c.access2, c.share2, Disposition::OpenExisting);
    if (c.secondOpens) {
      EXPECT_NE(b, kInvalidFile) << GetLastOsError();
      FileClose(b);
    } else {
      EXPECT_EQ(b, kInvalidFile);
      EXPECT_EQ(GetLastOsError(), kErrorSharingViolation);
      if (b != kInvalidFile) FileClose(b);
    }
    FileClose(a);
  }
  // Creating over a file that is open without sharing fails and leaves it alone.
  FileHandle a = FileCreate(path, kGenericRead, 0, Disposition::OpenExisting);
  ASSERT_NE(a, kInvalidFile);
  EXPECT_EQ(FileCreate(path, kRW, kShareAll, Disposition::CreateAlways), kInvalidFile);
  EXPECT_EQ(GetLastOsError(), kErrorSharingViolation);
  EXPECT_EQ(FileGetSize(a), 4);
  FileClose(a);
  // Once closed, nothing holds the file any more.
  FileHandle b = FileCreate(path, kRW, 0, Disposition::OpenExisting);
  EXPECT_NE(b, kInvalidFile);
  FileClose(b);
}

TEST(OsFiles, DeleteAndRename) {
  TempDir dir;
  const UnicodeString a = dir / u"a.txt", b = dir / u"b.txt", c = dir / u"c.txt";
  WriteBytes(a, "A");
  WriteBytes(b, "BB");

  EXPECT_FALSE(RenameFile(a, b));
  EXPECT_EQ(GetLastOsError(), kErrorAlreadyExists);
  EXPECT_TRUE(RenameFile(a, c));
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(FileExists(c));
  EXPECT_TRUE(RenameFile(c, b, true));
  EXPECT_FALSE(FileExists(c));
  FileHandle h = FileCreate(b, kGenericRead, kShareRead, Disposition::OpenExisting);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_EQ(ReadAll(h), "A");

  // An open handle without delete sharing keeps the file where it is.
  EXPECT_FALSE(RenameFile(b, c));
  EXPECT_EQ(GetLastOsError(), kErrorSharingViolation);
  EXPECT_FALSE(DeleteFile(b));
  EXPECT_EQ(GetLastOsError(), kErrorSharingViolation);
  FileClose(h);

  h = FileCreate(b, kGenericRead, kShareAll, Disposition::OpenExisting);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_TRUE(DeleteFile(b));
  FileClose(h);
  EXPECT_FALSE(FileExists(b));

  EXPECT_FALSE(DeleteFile(b));
  EXPECT_EQ(GetLastOsError(), kErrorFileNotFound);
  EXPECT_FALSE(DeleteFile(dir / u"missing/b.txt"));
  EXPECT_EQ(GetLastOsError(), kErrorPathNotFound);
  EXPECT_FALSE(RenameFile(b, c));
  EXPECT_EQ(GetLastOsError(), kErrorFileNotFound);
  EXPECT_FALSE(DeleteFile(dir.Path()));
  EXPECT_EQ(GetLastOsError(), kErrorAccessDenied);
}

// A handle kept open between uses learns whether its file still bears the name it was
// opened by (another process may have deleted it, and made another file of that name).
TEST(OsFiles, FileIsAtTellsWhetherTheNameStillGivesTheOpenFile) {
  // Asked through the handle each time, and through the file's identity taken once.
  for (const bool byId : {false, true}) {
    SCOPED_TRACE(byId ? "identity" : "handle");
    TempDir dir;
    const UnicodeString a = dir / u"a.txt";
    WriteBytes(a, "A");
    const FileHandle h = FileCreate(a, kGenericRead, kShareAll, Disposition::OpenExisting);
    ASSERT_NE(h, kInvalidFile);
    const FileId id = FileIdOf(h);
    EXPECT_TRUE(id.Known);
    auto isAt = [&](const UnicodeString& path) { return byId ? FileIsAt(id, path) : FileIsAt(h, path); };
    EXPECT_TRUE(isAt(a));
    EXPECT_FALSE(isAt(dir / u"missing.txt"));
#ifndef _WIN32
    // Deleted, then another file made under the name.
    EXPECT_TRUE(DeleteFile(a));
    EXPECT_FALSE(isAt(a));
    WriteBytes(a, "B");
    EXPECT_FALSE(isAt(a));
#endif
    FileClose(h);
  }
  EXPECT_FALSE(FileIdOf(kInvalidFile).Known);
  EXPECT_FALSE(FileIsAt(FileId{}, u"."));
}

// The owner of a file that no one else uses removes it through its own handle: the file
// stays usable until the handle closes and goes with it; a handle without the right to
// delete removes nothing.
TEST(OsFiles, AFileMarkedThroughItsHandleGoesWhenTheHandleCloses) {
  TempDir dir;
  const UnicodeString a = dir / u"a.txt", b = dir / u"b.txt";
  FileHandle h = FileCreate(a, kGenericRead | kGenericWrite | kDeleteAccess, kShareRead | kShareWrite,
                            Disposition::OpenAlways);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_TRUE(FileDeleteOnClose(h, a));
  EXPECT_EQ(FileWriteAt(h, 0, "kept", 4), 4);
  char back[4] = {};
  EXPECT_EQ(FileReadAt(h, 0, back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "kept");
  EXPECT_TRUE(FileClose(h));
  EXPECT_FALSE(FileExists(a));

  WriteBytes(b, "B");
  h = FileCreate(b, kGenericRead | kGenericWrite, kShareRead | kShareWrite, Disposition::OpenExisting);
  ASSERT_NE(h, kInvalidFile);
  EXPECT_FALSE(FileDeleteOnClose(h, b));
  FileClose(h);
  EXPECT_TRUE(FileExists(b));
}

TEST(OsFiles, DiskFreeSpaceOfFileAndFolder) {
  TempDir dir;
  const UnicodeString path = dir / u"f.bin";
  WriteBytes(path, "x");
  // A file and the folder holding it sit on one volume: the same answer up to what
  // others write meanwhile, and some room is left where the test could just write.
  const std::int64_t ofFile = GetDiskFreeSpace(path);
  const std::int64_t ofFolder = GetDiskFreeSpace(dir.Path());
  EXPECT_GT(ofFile, 0);
  EXPECT_GT(ofFolder, 0);
  EXPECT_EQ(GetDiskFreeSpace(dir / u"missing"), -1);
}

TEST(OsFiles, Attributes) {
  TempDir dir;
  const UnicodeString path = dir / u"ro.txt";
  WriteBytes(path, "x");
  Cardinal attrs = GetFileAttributes(path);
  ASSERT_NE(attrs, kInvalidAttributes);
  EXPECT_EQ(attrs & (kAttrDirectory | kAttrReadOnly), 0u);
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(DirectoryExists(path));

  ASSERT_TRUE(SetFileAttributes(path, kAttrReadOnly));
  EXPECT_NE(GetFileAttributes(path) & kAttrReadOnly, 0u);
  // Read-only holds for writing and deleting, whoever asks.
  if (!RunningUnderWine() || ReadOnlyHoldsForWriting(path)) {
    EXPECT_EQ(FileCreate(path, kGenericWrite, 0, Disposition::OpenExisting), kInvalidFile);
    EXPECT_EQ(GetLastOsError(), kErrorAccessDenied);
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_EQ(GetLastOsError(), kErrorAccessDenied);
  }
  FileHandle h = FileCreate(path, kGenericRead, kShareRead, Disposition::OpenExisting);
  EXPECT_NE(h, kInvalidFile);
  FileClose(h);

  ASSERT_TRUE(SetFileAttributes(path, kAttrNormal));
  EXPECT_EQ(GetFileAttributes(path) & kAttrReadOnly, 0u);
  EXPECT_TRUE(DeleteFile(path));

  EXPECT_NE(GetFileAttributes(dir.Path()) & kAttrDirectory, 0u);
  EXPECT_EQ(GetFileAttributes(path), kInvalidAttributes);
  EXPECT_EQ(GetLastOsError(), kErrorFileNotFound);
  EXPECT_FALSE(SetFileAttributes(path, kAttrNormal));
  EXPECT_EQ(GetLastOsError(), kErrorFileNotFound);
}

TEST(OsTempFiles, DeletedWhenClosed) {
  UnicodeString path;
  FileHandle h = CreateTempFile(u"Crv", &path);
  ASSERT_NE(h, kInvalidFile);
  const UnicodeString folder = GetTempFolder();
  ASSERT_EQ(path.substr(0, folder.size()), folder);
  const UnicodeString name = path.substr(folder.size());
  EXPECT_EQ(name.substr(0, 3), u"Crv");
  EXPECT_EQ(LowerCase(name.substr(name.size() - 4)), u".tmp");
  EXPECT_TRUE(FileExists(path));
  if (!RunningUnderWine()) {
    EXPECT_NE(GetFileAttributes(path) & kAttrTemporary, 0u);
  }
  // Nobody else gets in while it is open.
  EXPECT_EQ(FileCreate(path, kGenericRead, kShareAll, Disposition::OpenExisting), kInvalidFile);

  EXPECT_EQ(FileWrite(h, "scratch", 7), 7);
  EXPECT_EQ(ReadAll(h), "scratch");
  EXPECT_TRUE(FileClose(h));
  EXPECT_FALSE(FileExists(path));
}

TEST(OsTempFiles, UniqueNamesInAFolder) {
  TempDir dir;
  const UnicodeString a = CreateUniqueTempFile(dir.Path(), u"Crvxyz");
  const UnicodeString b = CreateUniqueTempFile(dir.Path(), u"Crvxyz");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const UnicodeString& p : {a, b}) {
    EXPECT_EQ(p.substr(0, dir.Path().size() + 4), IncludeTrailingPathDelimiter(dir.Path()) + u"Crv");
    EXPECT_TRUE(FileExists(p));
    FileHandle h = FileCreate(p, kGenericRead, kShareRead, Disposition::OpenExisting);
    EXPECT_EQ(FileGetSize(h), 0);
    FileClose(h);
  }
  EXPECT_TRUE(CreateUniqueTempFile(dir / u"missing", u"Crv").empty());
  EXPECT_EQ(GetLastOsError(), kErrorDirectory);
}

TEST(OsFolders, CreateRemoveAndForce) {
  TempDir dir;
  const UnicodeString deep = dir / u"a";
  const UnicodeString deeper = IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(deep) + u"b") + u"c";
  EXPECT_FALSE(CreateDirectory(deeper));
  EXPECT_EQ(GetLastOsError(), kErrorPathNotFound);
  EXPECT_TRUE(ForceDirectories(IncludeTrailingPathDelimiter(deeper)));
  EXPECT_TRUE(DirectoryExists(deeper));
  EXPECT_TRUE(ForceDirectories(deeper));  // there already
  EXPECT_FALSE(CreateDirectory(deeper));
  EXPECT_EQ(GetLastOsError(), kErrorAlreadyExists);
  EXPECT_FALSE(RemoveDirectory(deep));
  EXPECT_EQ(GetLastOsError(), kErrorDirNotEmpty);
  EXPECT_FALSE(FileExists(deep));

  WriteBytes(dir / u"file", "x");
  EXPECT_FALSE(ForceDirectories(IncludeTrailingPathDelimiter(dir / u"file") + u"sub"));
  EXPECT_EQ(PathDelimiter(), IncludeTrailingPathDelimiter(u"x").back());
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/tmp/"), u"/tmp/");
#ifdef _WIN32
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:/dir/"), u"C:/dir/");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"C:\\dir"), u"C:\\dir\\");
#else
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"dir\\"), u"dir\\/");  // a backslash is part of a Linux name
#endif
}

TEST(OsFolders, ListWithAttributesSizesAndTimes) {
  TempDir dir;
  const std::uint64_t before = ToFileTime(GetUtcTime()) - 30000000ULL;  // 3 s of slack for coarse clocks
  WriteBytes(dir / u"one.txt", "1");
  WriteBytes(dir / u"two.TXT", "22");
  WriteBytes(dir / u"three.log", "333");
  ASSERT_TRUE(CreateDirectory(dir / u"sub.txt"));
  ASSERT_TRUE(SetFileAttributes(dir / u"two.TXT", kAttrReadOnly));
  const std::uint64_t after = ToFileTime(GetUtcTime()) + 30000000ULL;

  std::vector<DirEntry> all;
  ASSERT_TRUE(ListDirectory(dir.Path(), all));
  ASSERT_EQ(all.size(), 4u);
  std::sort(all.begin(), all.end(), [](const DirEntry& x, const DirEntry& y) { return x.Name < y.Name; });
  EXPECT_EQ(all[0].Name, u"one.txt");
  EXPECT_EQ(all[1].Name, u"sub.txt");
  EXPECT_EQ(all[2].Name, u"three.log");
  EXPECT_EQ(all[3].Name, u"two.TXT");
  EXPECT_EQ(all[0].Size, 1u);
  EXPECT_EQ(all[2].Size, 3u);
  EXPECT_EQ(all[3].Size, 2u);
  EXPECT_NE(all[1].Attributes & kAttrDirectory, 0u);
  EXPECT_EQ(all[0].Attributes & (kAttrDirectory | kAttrReadOnly), 0u);
  EXPECT_NE(all[3].Attributes & kAttrReadOnly, 0u);
  for (const DirEntry& e : all) {
    SCOPED_TRACE(ToUtf8(e.Name));
    EXPECT_GE(e.LastWriteTime, before);
    EXPECT_LE(e.LastWriteTime, after);
    EXPECT_GE(e.CreationTime, before);
    EXPECT_LE(e.CreationTime, after);
    EXPECT_GE(e.LastAccessTime, before);
  }

  std::vector<DirEntry> txt;
  ASSERT_TRUE(ListDirectory(dir.Path(), txt, u"*.txt"));
  EXPECT_EQ(txt.size(), 3u);  // either case of the extension, folders too
  std::vector<DirEntry> one;
  ASSERT_TRUE(ListDirectory(dir.Path(), one, u"?ne.*"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Name, u"one.txt");
  std::vector<DirEntry> none;
  EXPECT_TRUE(ListDirectory(dir.Path(), none, u"*.none"));
  EXPECT_TRUE(none.empty());

  EXPECT_FALSE(ListDirectory(dir / u"missing", none));
  EXPECT_EQ(GetLastOsError(), kErrorPathNotFound);
}

// A link to a folder lists as a folder with the reparse-point attribute (as Wine shows its
// links to Unix folders), so that a walk can tell it from the folders it would reach again.
TEST(OsFolders, LinksToFoldersAreReparsePoints) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectory(dir / u"target"));
  WriteBytes(dir / u"target" + PathDelimiter() + u"kept.txt", "1");
  fw::os::testing::FolderLink link(dir / u"link", u"target");
  if (!link) GTEST_SKIP() << "no folder links on this system";

  std::vector<DirEntry> all;
  ASSERT_TRUE(ListDirectory(dir.Path(), all));
  std::sort(all.begin(), all.end(), [](const DirEntry& x, const DirEntry& y) { return x.Name < y.Name; });
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name, u"link");
  EXPECT_EQ(all[0].Attributes & (kAttrDirectory | kAttrReparsePoint), kAttrDirectory | kAttrReparsePoint);
  EXPECT_TRUE(IsFolderLink(all[0]));
  EXPECT_EQ(all[1].Attributes & kAttrReparsePoint, 0u);
  EXPECT_FALSE(IsFolderLink(all[1]));
  EXPECT_NE(GetFileAttributes(dir / u"link") & kAttrReparsePoint, 0u);
  EXPECT_TRUE(DirectoryExists(dir / u"link"));
#ifndef _WIN32
  // Removing the link leaves what it points to (Wine keeps its Unix links: not asked there).
  EXPECT_TRUE(RemoveDirectory(dir / u"link"));
  EXPECT_EQ(GetFileAttributes(dir / u"link"), kInvalidAttributes);
  EXPECT_TRUE(FileExists(dir / u"target" + PathDelimiter() + u"kept.txt"));
#endif
}

TEST(OsFolders, OnlyFoldersThatNameAnotherPlaceAreLinks) {
  struct Case {
    Cardinal attributes, tag;
    bool link;
  } cases[] = {
      {kAttrDirectory | kAttrReparsePoint, 0, true},             // Wine's links: no tag
      {kAttrDirectory | kAttrReparsePoint, 0xA000000Cu, true},   // symbolic link
      {kAttrDirectory | kAttrReparsePoint, 0xA0000003u, true},   // junction, mounted volume
      {kAttrDirectory | kAttrReparsePoint, 0x9000601Au, false},  // files kept in the cloud
      {kAttrDirectory, 0, false},
      {kAttrArchive | kAttrReparsePoint, 0xA000000Cu, false},    // a link to a file
  };
  for (const Case& c : cases) {
    DirEntry e;
    e.Attributes = c.attributes;
    e.ReparseTag = c.tag;
    EXPECT_EQ(IsFolderLink(e), c.link) << std::hex << c.attributes << " " << c.tag;
  }
}

// An empty folder name lists the current folder, on every OS.
TEST(OsFolders, EmptyFolderIsTheCurrentOne) {
  TempDir dir;
  WriteBytes(dir / u"here.txt", "1");
#ifdef _WIN32
  wchar_t old[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, old), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(dir.Path().c_str())));
#else
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(ToUtf8(dir.Path()).c_str()), 0);
#endif
  std::vector<DirEntry> entries;
  const bool listed = ListDirectory(u"", entries);
#ifdef _WIN32
  SetCurrentDirectoryW(old);
#else
  ASSERT_EQ(chdir(old), 0);
#endif
  ASSERT_TRUE(listed);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, u"here.txt");
}

TEST(OsProcess, ModuleAndIds) {
  const UnicodeString self = GetModuleFileName();
  EXPECT_TRUE(FileExists(self)) << ToUtf8(self);
  EXPECT_NE(os::GetCurrentProcessId(), 0u);
  EXPECT_NE(os::GetCurrentThreadId(), 0u);
  EXPECT_GT(GetAvailablePhysicalMemory(), 0u);
#ifndef _WIN32
  EXPECT_EQ(os::GetCurrentProcessId(), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(os::GetCurrentThreadId(), static_cast<std::uint32_t>(gettid()));
  // The ids are kept per process and thread; a forked child must not report its parent's.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = os::GetCurrentProcessId() == static_cast<std::uint32_t>(getpid()) &&
                    os::GetCurrentThreadId() == static_cast<std::uint32_t>(gettid());
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_TRUE(fw::testing::WaitForChild(child, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}
