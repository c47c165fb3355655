/*
 * Stamps a file's last-write time, through a handle on Windows and by path elsewhere; a failed
 * ASSERT returns from here only, so the calling test runs on.
 */
#include "app/tests/AppTestSupport.h"

#ifdef _WIN32
#include "framework/vcl/Win.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace altrovo::testing {

void SetWriteTime(const UnicodeString& path, std::uint64_t fileTime) {
#ifdef _WIN32
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // FILETIME takes the low 32 bits first, then the high.
  FILETIME ft{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
#else
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 as a file time
  const std::uint64_t unix100ns = fileTime - kUnixEpoch;
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unix100ns / 10000000);
  // The remainder, in 100 ns units, becomes nanoseconds: 132682268967890000 gives 1623753296 s and
  // 7890000 units, so 789000000 ns.
  times[1].tv_nsec = static_cast<long>(unix100ns % 10000000 * 100);
  ASSERT_EQ(utimensat(AT_FDCWD, fw::ToUtf8(path).c_str(), times, 0), 0);
#endif
}

}  // namespace altrovo::testing
