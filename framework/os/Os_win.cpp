// The OS layer on Windows: thin wrappers over the wide-character API. A FileHandle is the
// system's HANDLE, so handles from elsewhere (pipes) work with the file functions too.
#include "framework/vcl/Win.h"

#undef DeleteFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef CreateDirectory
#undef RemoveDirectory
#undef GetModuleFileName

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <string>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace fw::os {

namespace {

HANDLE ToHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }
// The pointer leads into s itself, so it is good only while s lives and is not changed. The cast
// relies on wchar_t being 16 bits wide, as it is on Windows.
const wchar_t* W(const UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
UnicodeString FromW(const wchar_t* s, size_t n) { return UnicodeString(reinterpret_cast<const char16_t*>(s), n); }
// Needs a terminated string, since the length comes from wcslen.
UnicodeString FromW(const wchar_t* s) { return FromW(s, wcslen(s)); }

// Joins the two halves into one count of 100 ns ticks, on which differences can be taken directly.
// ToFileTime is the exact reverse.
std::uint64_t ToUInt64(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
FILETIME ToFileTime(std::uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// ReadFile and WriteFile take a 32-bit byte count, so the transfer loops cut a 64-bit request into
// pieces of at most 1 GiB. A request for 2.5 GiB becomes two full pieces and one of half a GiB.
constexpr DWORD kChunk = 1u << 30;

// The result is filled by position, so the order of values here must match the order of fields in
// SystemTime: the day of the week comes before the day of the month.
SystemTime FromSystemTime(const SYSTEMTIME& s) {
  return {s.wYear, s.wMonth, s.wDayOfWeek, s.wDay, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds};
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------------

Cardinal GetLastOsError() { return ::GetLastError(); }
// Windows keeps the last error per thread, so a code set here is seen only by GetLastOsError on
// the same thread.
void SetLastOsError(Cardinal code) { ::SetLastError(code); }

// Returns the system's text for the code without its trailing line break and blanks, or a text
// with the number when the system has none. Inserts such as %1 stay in the text as they are,
// because there are no arguments to fill them.
UnicodeString SysErrorMessage(Cardinal code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own block through this parameter,
  // hence the cast of a pointer to a pointer. The block must be given back with LocalFree.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  UnicodeString text;
  if (buffer) {
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
    text = FromW(buffer, n);
    ::LocalFree(buffer);
  }
  // Also reached when a message was found but held nothing except blanks and line breaks.
  if (text.empty()) {
    const std::wstring number = std::to_wstring(code);
    text = u"System error " + FromW(number.c_str(), number.size());
  }
  return text;
}

// ---- Files -------------------------------------------------------------------------------

FileHandle FileCreate(const UnicodeString& path, Cardinal access, Cardinal share, Disposition disposition,
                      Cardinal attributesAndFlags) {
  // The disposition is cast straight to the system's number, so the values of Disposition must
  // stay equal to those CreateFileW expects. A failed open hands back INVALID_HANDLE_VALUE in the
  // form of a FileHandle, with the reason in the last error.
  HANDLE h = ::CreateFileW(W(path), access, share, nullptr, static_cast<DWORD>(disposition), attributesAndFlags,
                           nullptr);
  return reinterpret_cast<FileHandle>(h);
}

bool FileClose(FileHandle h) { return ::CloseHandle(ToHandle(h)) != 0; }

// Positioned reads and writes move the handle's position and then read or write at it,
// instead of handing the offset over in an OVERLAPPED block: under Wine every such call
// on a file also posts a completion through the Wine server, a round trip to another
// process per page that cost more than the read itself. The move and the transfer are
// one step for other positioned calls on the same handle (threads of one database share
// its file handle). A handle without a position (a pipe) takes the offset in the block as
// before.
namespace {
// Picks one of 16 shared locks by handle value. Handles are multiples of four, so the two low bits
// are dropped first to spread them: 0x44 gives 17 and so lock 1, and 0x48 gives lock 2. Handles
// 0x44 and 0x84 share lock 1, which costs only waiting. The mutexes are not recursive, so a holder
// must not start another positioned call.
std::mutex& PositionLock(FileHandle h) {
  static std::mutex locks[16];
  return locks[(static_cast<std::uint64_t>(h) >> 2) % 16];
}
// Splits the offset over the two 32-bit fields: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
// The remaining fields stay zero, so no event is attached.
OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return ov;
}
}  // namespace

// Returns the number of bytes read, which is below count when the data ends first, or -1 on an
// error. When the handle has a position, it ends up just past the bytes read, so a later FileRead
// goes on from there.
std::int64_t FileReadAt(FileHandle h, std::int64_t offset, void* buffer, std::int64_t count) {
  if (offset < 0 || count < 0) return ::SetLastError(ERROR_INVALID_PARAMETER), -1;
  // Held over the seek and the whole loop, since each piece after the first relies on the position
  // the one before it left.
  std::lock_guard<std::mutex> guard(PositionLock(h));
  LARGE_INTEGER pos;
  pos.QuadPart = offset;
  const bool positioned = ::SetFilePointerEx(ToHandle(h), pos, nullptr, FILE_BEGIN) != 0;
  std::int64_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, kChunk));
    DWORD n = 0;
    // Built afresh for each piece because the offset grows by what is already done. It is used
    // only when the seek failed; otherwise the handle's own position advances by itself.
    OVERLAPPED ov = At(offset + done);
    if (!::ReadFile(ToHandle(h), static_cast<char*>(buffer) + done, chunk, &n, positioned ? nullptr : &ov)) {
      // A read by OVERLAPPED offset reports the end of the file as this error, while a read by
      // position succeeds with 0 bytes. Both end the loop and count as a normal short read.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      // Bytes of earlier pieces may already be in the buffer at this point, but their count is not
      // reported.
      return -1;
    }
    done += n;
    // A piece that comes back short means there is no more for now, so the loop does not ask
    // again.
    if (n < chunk) break;
  }
  ::SetLastError(ERROR_SUCCESS);
  return done;
}

// Follows the same steps as FileReadAt under the same lock, but a failure after some pieces were
// written returns the bytes written so far. A caller must therefore compare the result with count,
// not just test for -1.
std::int64_t FileWriteAt(FileHandle h, std::int64_t offset, const void* buffer, std::int64_t count) {
  if (offset < 0 || count < 0) return ::SetLastError(ERROR_INVALID_PARAMETER), -1;
  std::lock_guard<std::mutex> guard(PositionLock(h));
  LARGE_INTEGER pos;
  pos.QuadPart = offset;
  const bool positioned = ::SetFilePointerEx(ToHandle(h), pos, nullptr, FILE_BEGIN) != 0;
  std::int64_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, kChunk));
    DWORD n = 0;
    OVERLAPPED ov = At(offset + done);
    if (!::WriteFile(ToHandle(h), static_cast<const char*>(buffer) + done, chunk, &n, positioned ? nullptr : &ov))
      return done > 0 ? done : -1;
    done += n;
    if (n < chunk) break;
  }
  ::SetLastError(ERROR_SUCCESS);
  return done;
}

// Reads from the handle's current position, and works on pipes too. A pipe hands over what it has
// ready, so a result below count does not prove that the other side has finished.
std::int64_t FileRead(FileHandle h, void* buffer, std::int64_t count) {
  if (count < 0) return ::SetLastError(ERROR_INVALID_PARAMETER), -1;
  std::int64_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, kChunk));
    DWORD n = 0;
    if (!::ReadFile(ToHandle(h), static_cast<char*>(buffer) + done, chunk, &n, nullptr)) {
      // A broken pipe means that the writing end was closed, which is the normal end of the data.
      // The result is then what was read so far, possibly 0, and not an error.
      if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) break;
      return done > 0 ? done : -1;
    }
    done += n;
    if (n < chunk) break;
  }
  ::SetLastError(ERROR_SUCCESS);
  return done;
}

// Writes at the current position. A failure gives -1 only if nothing was written before it;
// otherwise the partial count is returned and the last error keeps the reason.
std::int64_t FileWrite(FileHandle h, const void* buffer, std::int64_t count) {
  if (count < 0) return ::SetLastError(ERROR_INVALID_PARAMETER), -1;
  std::int64_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(count - done, kChunk));
    DWORD n = 0;
    if (!::WriteFile(ToHandle(h), static_cast<const char*>(buffer) + done, chunk, &n, nullptr))
      return done > 0 ? done : -1;
    done += n;
    if (n < chunk) break;
  }
  ::SetLastError(ERROR_SUCCESS);
  return done;
}

std::int64_t FileSeek(FileHandle h, std::int64_t offset, int origin) {
  // The origins 0, 1 and 2 are passed on unchanged as FILE_BEGIN, FILE_CURRENT and FILE_END.
  if (origin < 0 || origin > 2) return ::SetLastError(ERROR_INVALID_PARAMETER), -1;
  LARGE_INTEGER distance, pos;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(ToHandle(h), distance, &pos, static_cast<DWORD>(origin))) return -1;
  return pos.QuadPart;
}

std::int64_t FileGetSize(FileHandle h) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(ToHandle(h), &size)) return -1;
  return size.QuadPart;
}

// SetEndOfFile cuts or extends the file at the handle's position, so the position is saved, moved
// to the new size and put back afterwards. A handle at 100 in a file cut to 40 stands at 100
// again, beyond the end.
bool FileSetSize(FileHandle h, std::int64_t size) {
  if (size < 0) return ::SetLastError(ERROR_NEGATIVE_SEEK), false;
  LARGE_INTEGER zero = {}, old, target;
  if (!::SetFilePointerEx(ToHandle(h), zero, &old, FILE_CURRENT)) return false;
  target.QuadPart = size;
  if (!::SetFilePointerEx(ToHandle(h), target, nullptr, FILE_BEGIN)) return false;
  const bool ok = ::SetEndOfFile(ToHandle(h)) != 0;
  // Taken before the position is restored, because that call may replace the error of
  // SetEndOfFile.
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(ToHandle(h), old, nullptr, FILE_BEGIN);
  ::SetLastError(ok ? ERROR_SUCCESS : error);
  return ok;
}

// The system refuses to flush a handle that was opened without write access.
bool FileFlush(FileHandle h) { return ::FlushFileBuffers(ToHandle(h)) != 0; }

bool DeleteFile(const UnicodeString& path) { return ::DeleteFileW(W(path)) != 0; }

// Without replace an existing target makes the call fail. As copying is not allowed, a file cannot
// be moved to another volume this way.
bool RenameFile(const UnicodeString& from, const UnicodeString& to, bool replace) {
  return ::MoveFileExW(W(from), W(to), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

// False for a folder, and also when the attributes cannot be read for whatever reason, for example
// a missing path or a denied one.
bool FileExists(const UnicodeString& path) {
  const DWORD a = ::GetFileAttributesW(W(path));
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The handle must have been opened with DELETE access, or the system refuses to mark the file.
bool FileDeleteOnClose(FileHandle h, const UnicodeString&) {
  // The disposition goes with the file, not the name: the system removes the file it is.
  // Its one member (named like the macro that renames DeleteFile) is set by position.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return ::SetFileInformationByHandle(ToHandle(h), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool FileIsAt(FileHandle h, const UnicodeString& path) {
  return h != kInvalidFile && FileExists(path);
}

FileId FileIdOf(FileHandle h) {
  FileId id;
  id.Known = h != kInvalidFile;
  return id;
}

bool FileIsAt(const FileId& id, const UnicodeString& path) { return id.Known && FileExists(path); }

// Returns the bytes available to the calling user, which a quota can make smaller than the free
// space of the volume, or -1 on failure.
std::int64_t GetDiskFreeSpace(const UnicodeString& path) {
  // The volume is asked through the folder: a file's own name is not accepted.
  UnicodeString folder = path;
  const DWORD a = ::GetFileAttributesW(W(path));
  // Only an existing file is cut back to its folder; a path that does not exist is asked about as
  // it stands.
  if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    const auto slash = folder.find_last_of(u"\\/");
    // The slash is kept, so "C:\a.db" becomes "C:\" and not "C:", which would mean the current
    // folder of that drive. A bare "a.db" becomes ".".
    folder = slash == UnicodeString::npos ? UnicodeString(u".") : folder.substr(0, slash + 1);
  }
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(W(folder), &available, nullptr, nullptr)) return -1;
  // Caps the unsigned value so that a huge answer cannot turn negative and be taken for the
  // failure result.
  return available.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(available.QuadPart);
}

// A failure comes back as INVALID_FILE_ATTRIBUTES, which has all bits set, so compare with it
// before testing single bits.
Cardinal GetFileAttributes(const UnicodeString& path) { return ::GetFileAttributesW(W(path)); }

bool SetFileAttributes(const UnicodeString& path, Cardinal attributes) {
  return ::SetFileAttributesW(W(path), attributes) != 0;
}

// ---- Byte-range locks ----------------------------------------------------------------------

bool LockFileRange(FileHandle h, std::uint64_t offset, std::uint64_t length) {
  // Takes an exclusive lock and returns at once: a range held by another handle gives false, not a
  // wait. The range may lie beyond the end of the file.
  return ::LockFile(ToHandle(h), static_cast<DWORD>(offset), static_cast<DWORD>(offset >> 32),
                    static_cast<DWORD>(length), static_cast<DWORD>(length >> 32)) != 0;
}

// The range must be exactly one that was locked before; part of it, or two neighbours together,
// cannot be released in one call.
bool UnlockFileRange(FileHandle h, std::uint64_t offset, std::uint64_t length) {
  if (::UnlockFile(ToHandle(h), static_cast<DWORD>(offset), static_cast<DWORD>(offset >> 32),
                   static_cast<DWORD>(length), static_cast<DWORD>(length >> 32)))
    return true;
  // Wine answers a range that is not locked with a lock violation; Windows with "not
  // locked", which is the only thing an unlock can run into.
  if (::GetLastError() == ERROR_LOCK_VIOLATION) ::SetLastError(ERROR_NOT_LOCKED);
  return false;
}

// ---- Temporary files -------------------------------------------------------------------------

UnicodeString GetTempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  // If the buffer is too small, the result is the size needed including the terminator, so
  // anything above MAX_PATH + 1 means that the buffer holds no usable path.
  if (n == 0 || n > MAX_PATH + 1) return {};
  return IncludeTrailingPathDelimiter(FromW(buffer, n));
}

// The 0 lets the system choose the number, and it then also creates the empty file to reserve the
// name. Removing the file is up to the caller. The system uses at most three characters of the
// prefix.
UnicodeString CreateUniqueTempFile(const UnicodeString& folder, const UnicodeString& prefix) {
  wchar_t buffer[MAX_PATH];
  if (!::GetTempFileNameW(W(folder), W(prefix), 0, buffer)) return {};
  return FromW(buffer);
}

// ---- Folders -----------------------------------------------------------------------------------

bool DirectoryExists(const UnicodeString& path) {
  const DWORD a = ::GetFileAttributesW(W(path));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates only the last folder of the path; its parents must exist. RemoveDirectory in turn takes
// only an empty folder.
bool CreateDirectory(const UnicodeString& path) { return ::CreateDirectoryW(W(path), nullptr) != 0; }
bool RemoveDirectory(const UnicodeString& path) { return ::RemoveDirectoryW(W(path)) != 0; }
char16_t PathDelimiter() { return u'\\'; }

// Appends to entries without clearing them, so several folders can be gathered in one list. If the
// listing breaks off with an error, the result is false and the entries found until then remain.
bool ListDirectory(const UnicodeString& folder, std::vector<DirEntry>& entries, const UnicodeString& mask) {
  WIN32_FIND_DATAW fd;
  // An empty folder is the current one, as on Linux (not the root of the drive).
  const UnicodeString pattern = folder.empty() ? mask : IncludeTrailingPathDelimiter(folder) + mask;
  HANDLE find = ::FindFirstFileW(W(pattern), &fd);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    // Nothing matching the mask is an empty listing and a success, whereas a missing folder gives
    // a path error and therefore false.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES) {
      ::SetLastError(ERROR_SUCCESS);
      return true;
    }
    return false;
  }
  do {
    // In a do-while loop continue jumps to the condition, so the next entry is still fetched.
    if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
    DirEntry e;
    e.Name = FromW(fd.cFileName);
    e.Attributes = fd.dwFileAttributes;
    e.Size = (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    e.CreationTime = ToUInt64(fd.ftCreationTime);
    e.LastAccessTime = ToUInt64(fd.ftLastAccessTime);
    e.LastWriteTime = ToUInt64(fd.ftLastWriteTime);
    // The system puts the tag into dwReserved0 only for reparse points; for other entries the
    // field has no defined meaning.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) e.ReparseTag = fd.dwReserved0;
    entries.push_back(std::move(e));
  } while (::FindNextFileW(find, &fd));
  // FindNextFileW returns false both at the end and on an error, and only this code tells them
  // apart. It is read before FindClose can change it.
  const DWORD e = ::GetLastError();
  ::FindClose(find);
  ::SetLastError(e == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : e);
  return e == ERROR_NO_MORE_FILES;
}

std::uint64_t GetAvailablePhysicalMemory() {
  MEMORYSTATUSEX ms = {};
  // The system checks this size and fails the call if it is not set.
  ms.dwLength = sizeof ms;
  return ::GlobalMemoryStatusEx(&ms) ? ms.ullAvailPhys : 0;
}

std::uint64_t GetAvailableAddressSpace() {
  MEMORYSTATUSEX ms = {};
  ms.dwLength = sizeof ms;
  // A failure is answered with the largest value, so it reads as no limit, while
  // GetAvailablePhysicalMemory answers 0.
  return ::GlobalMemoryStatusEx(&ms) ? ms.ullAvailVirtual : UINT64_MAX;
}

UnicodeString GetModuleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and so on, until the path and its terminator fit.
    if (n < buffer.size()) return FromW(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }
std::uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }

// ---- Clocks ----------------------------------------------------------------------------------

SystemTime GetUtcTime() {
  SYSTEMTIME s;
  ::GetSystemTime(&s);
  return FromSystemTime(s);
}

SystemTime GetLocalTime() {
  SYSTEMTIME s;
  ::GetLocalTime(&s);
  return FromSystemTime(s);
}

std::uint64_t GetTickCount64() { return ::GetTickCount64(); }
// The 32-bit count of milliseconds wraps to 0 after about 49.7 days. Intervals should be taken by
// unsigned subtraction; GetTickCount64 does not have this limit in practice.
std::uint32_t GetTickCount() { return ::GetTickCount(); }

// The system's FileTimeToLocalFileTime takes the bias of today; these take the rules of the
// date itself. The difference is applied to the full value so no 100 ns tick is lost.
std::uint64_t FileTimeToLocalFileTime(std::uint64_t utc) {
  FILETIME ft = ToFileTime(utc), back;
  SYSTEMTIME u, l;
  // If any conversion fails, the input comes back unchanged.
  if (!::FileTimeToSystemTime(&ft, &u) || !::SystemTimeToTzSpecificLocalTime(nullptr, &u, &l)) return utc;
  FILETIME truncated;
  if (!::SystemTimeToFileTime(&u, &truncated) || !::SystemTimeToFileTime(&l, &back)) return utc;
  // SYSTEMTIME holds only milliseconds, so both sides of the difference are cut to them and the
  // ticks below stay in utc. Two hours ahead of UTC adds 72,000,000,000 ticks. West of UTC the
  // unsigned difference wraps, and the addition wraps back to the right value.
  return utc + (ToUInt64(back) - ToUInt64(truncated));
}

std::uint64_t LocalFileTimeToFileTime(std::uint64_t local) {
  FILETIME ft = ToFileTime(local), back;
  SYSTEMTIME l, u;
  if (!::FileTimeToSystemTime(&ft, &l) || !::TzSpecificLocalTimeToSystemTime(nullptr, &l, &u)) return local;
  FILETIME truncated;
  if (!::SystemTimeToFileTime(&l, &truncated) || !::SystemTimeToFileTime(&u, &back)) return local;
  return local + (ToUInt64(back) - ToUInt64(truncated));
}

// The bias is in minutes and is what must be added to local time to get UTC. With a Bias of -60
// and a DaylightBias of -60, summer time gives -120. A zone without a daylight change uses the
// plain Bias.
int GetTimeZoneBias() {
  TIME_ZONE_INFORMATION tz;
  const DWORD id = ::GetTimeZoneInformation(&tz);
  if (id == TIME_ZONE_ID_DAYLIGHT) return tz.Bias + tz.DaylightBias;
  if (id == TIME_ZONE_ID_STANDARD) return tz.Bias + tz.StandardBias;
  return tz.Bias;
}

// ---- Code pages and locale ---------------------------------------------------------------

Cardinal GetAnsiCodePage() { return ::GetACP(); }

UnicodeString AnsiToWide(const AnsiString& s, Cardinal codePage) {
  if (s.empty()) return {};
  // The first call only measures and the second one converts. As the length is given, no
  // terminator is counted: the two UTF-8 bytes of "é" give n = 1.
  const int n = ::MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  UnicodeString out(static_cast<size_t>(n), u'\0');
  ::MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

AnsiString WideToAnsi(const UnicodeString& s, Cardinal codePage) {
  if (s.empty()) return {};
  const wchar_t* w = W(s);
  // The last two arguments must stay null, since the system rejects a default character for UTF-8.
  const int n = ::WideCharToMultiByte(codePage, 0, w, static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  AnsiString out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, 0, w, static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Returns -1, 0 or 1 by the sorting rules of the user's locale.
int CompareText(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  const int r = ::CompareStringW(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0,
                                 reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                 reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()));
  // 0 means that the call failed, so the order falls back to comparing the code units, where
  // ignoreCase has no effect.
  if (r == 0) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  // The system answers 1, 2 or 3 with CSTR_EQUAL as 2, so the subtraction gives -1, 0 or 1.
  return r - CSTR_EQUAL;
}

// Passes on the system's own result: 1, 2 or 3 for less, equal or greater and 0 for failure.
// Unlike CompareText it is not shifted, so 0 does not mean equal.
int CompareStringLocale(Cardinal locale, Cardinal flags, std::u16string_view a, std::u16string_view b) {
  // An empty view may carry no address, which the platform refuses even for length 0.
  auto text = [](std::u16string_view s) { return reinterpret_cast<const wchar_t*>(s.empty() ? u"" : s.data()); };
  return ::CompareStringW(locale, flags, text(a), static_cast<int>(a.size()), text(b), static_cast<int>(b.size()));
}

// Converts a copy in place, one code unit for another, so the length never changes and a letter
// whose capital form needs two characters is left alone.
UnicodeString UpperCase(std::u16string_view s) {
  UnicodeString out(s);
  if (!out.empty()) ::CharUpperBuffW(reinterpret_cast<wchar_t*>(out.data()), static_cast<DWORD>(out.size()));
  return out;
}

UnicodeString LowerCase(std::u16string_view s) {
  UnicodeString out(s);
  if (!out.empty()) ::CharLowerBuffW(reinterpret_cast<wchar_t*>(out.data()), static_cast<DWORD>(out.size()));
  return out;
}

Cardinal GetUserDefaultLocale() { return ::GetUserDefaultLCID(); }

namespace {

UnicodeString LocaleText(LCTYPE type) {
  wchar_t buffer[256];
  const int n = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 256);
  // The count includes the terminator, so 1 is an empty text and 0 a failure. Both give an empty
  // string, which the callers take as no value.
  return n > 1 ? FromW(buffer, static_cast<size_t>(n - 1)) : UnicodeString();
}

int LocaleNumber(LCTYPE type, int fallback) {
  DWORD value = 0;
  // With LOCALE_RETURN_NUMBER the system writes a binary DWORD instead of digits. The size is
  // still given in characters, here 4 / 2 = 2.
  if (!::GetLocaleInfoW(LOCALE_USER_DEFAULT, type | LOCALE_RETURN_NUMBER, reinterpret_cast<wchar_t*>(&value),
                        sizeof value / sizeof(wchar_t)))
    return fallback;
  return static_cast<int>(value);
}

// A date or time pattern of the system in FormatDateTime's letters. The system writes
// months as M and minutes as m, 24-hour clocks as H and the AM/PM marker as t; "/" and
// ":" of FormatDateTime stand for the separators, so the locale's separator becomes them
// and a literal "/" or ":" is quoted. Quoted literals stay as they are ('' is a quote).
UnicodeString ConvertPattern(std::u16string_view w, bool time, char16_t separator) {
  UnicodeString out;
  for (size_t i = 0; i < w.size(); ++i) {
    const char16_t c = w[i];
    if (c == u'\'') {
      // Must be tested before the search for a closing quote, which would otherwise see an empty
      // literal and lose the quote character.
      if (i + 1 < w.size() && w[i + 1] == u'\'') {
        out += u"\"'\"";
        ++i;
        continue;
      }
      size_t end = w.find(u'\'', i + 1);
      // A literal that is never closed runs to the end of the pattern, and the output still gets
      // its closing quote.
      if (end == std::u16string_view::npos) end = w.size();
      out += u'\'';
      out += w.substr(i + 1, end - i - 1);
      out += u'\'';
      // Stands on the closing quote, which the loop's own step then passes.
      i = end;
    } else if (separator != 0 && c == separator) {
      out += time ? u':' : u'/';
    } else if (c == u'/' || c == u':' || c == u'"') {
      // A double quote is wrapped in single quotes, and "/" and ":" in double ones, so each is
      // shown as it is.
      out += c == u'"' ? u"'\"'" : UnicodeString(u"\"") + c + u'"';
    } else if (!time && c == u'M') {
      out += u'm';
    } else if (!time && c == u'g') {
      // The era is not shown.
    } else if (time && c == u'H') {
      out += u'h';
    } else if (time && c == u'm') {
      out += u'n';
    } else if (time && c == u't') {
      while (i + 1 < w.size() && w[i + 1] == u't') ++i;
      out += u"ampm";
    } else {
      out += c;
    }
  }
  return out;
}

char16_t FirstChar(const UnicodeString& s, char16_t fallback) { return s.empty() ? fallback : s[0]; }

}  // namespace

// Fills fs from the user's locale. Most values the system does not supply keep what fs held
// before, so the caller should pass settings that are already filled with defaults.
void GetLocaleFormatSettings(TFormatSettings& fs) {
  fs.DecimalSeparator = FirstChar(LocaleText(LOCALE_SDECIMAL), fs.DecimalSeparator);
  // Falls back to 0, not to the old value, so a locale without a thousand separator gets none.
  fs.ThousandSeparator = FirstChar(LocaleText(LOCALE_STHOUSAND), 0);
  fs.DateSeparator = FirstChar(LocaleText(LOCALE_SDATE), fs.DateSeparator);
  fs.TimeSeparator = FirstChar(LocaleText(LOCALE_STIME), fs.TimeSeparator);
  const UnicodeString shortDate = LocaleText(LOCALE_SSHORTDATE);
  // Relies on DateSeparator having been set above, just as the time patterns rely on
  // TimeSeparator.
  if (!shortDate.empty()) fs.ShortDateFormat = ConvertPattern(shortDate, false, fs.DateSeparator);
  const UnicodeString longDate = LocaleText(LOCALE_SLONGDATE);
  if (!longDate.empty()) fs.LongDateFormat = ConvertPattern(longDate, false, 0);
  const UnicodeString longTime = LocaleText(LOCALE_STIMEFORMAT);
  if (!longTime.empty()) fs.LongTimeFormat = ConvertPattern(longTime, true, fs.TimeSeparator);
  const UnicodeString shortTime = LocaleText(LOCALE_SSHORTTIME);
  if (!shortTime.empty()) fs.ShortTimeFormat = ConvertPattern(shortTime, true, fs.TimeSeparator);
  // Taken over even when empty, as in locales that have no such marker.
  fs.TimeAMString = LocaleText(LOCALE_S1159);
  fs.TimePMString = LocaleText(LOCALE_S2359);
  for (int m = 0; m < 12; ++m) {
    const UnicodeString shortName = LocaleText(LOCALE_SABBREVMONTHNAME1 + m);
    const UnicodeString longName = LocaleText(LOCALE_SMONTHNAME1 + m);
    if (!shortName.empty()) fs.ShortMonthNames[m] = shortName;
    if (!longName.empty()) fs.LongMonthNames[m] = longName;
  }
  // The system counts days from Monday, the settings from Sunday.
  for (int d = 0; d < 7; ++d) {
    // Sunday, d = 0, gives offset 6, the last name of the system's list; Monday, d = 1, gives
    // offset 0.
    const UnicodeString shortName = LocaleText(LOCALE_SABBREVDAYNAME1 + (d + 6) % 7);
    const UnicodeString longName = LocaleText(LOCALE_SDAYNAME1 + (d + 6) % 7);
    if (!shortName.empty()) fs.ShortDayNames[d] = shortName;
    if (!longName.empty()) fs.LongDayNames[d] = longName;
  }
  fs.CurrencyString = LocaleText(LOCALE_SCURRENCY);
  fs.CurrencyFormat = static_cast<Byte>(LocaleNumber(LOCALE_ICURRENCY, fs.CurrencyFormat));
  fs.NegCurrFormat = static_cast<Byte>(LocaleNumber(LOCALE_INEGCURR, fs.NegCurrFormat));
  fs.CurrencyDecimals = static_cast<Byte>(LocaleNumber(LOCALE_ICURRDIGITS, fs.CurrencyDecimals));
}

// The system locks whole pages and limits how much a process may lock, so false is a result to
// expect. An empty range also counts as not locked.
bool LockMemory(const void* p, std::size_t n) { return n != 0 && ::VirtualLock(const_cast<void*>(p), n) != FALSE; }
void UnlockMemory(const void* p, std::size_t n) {
  // Page locks are not counted: one unlock releases each page the range touches, even if another
  // locked block lies on the same page.
  if (n != 0) ::VirtualUnlock(const_cast<void*>(p), n);
}

// The system's order is kept, with red in the lowest byte: pure red is 0x0000FF and pure blue
// 0xFF0000.
std::uint32_t SystemColorRGB(int index) { return static_cast<std::uint32_t>(::GetSysColor(index)) & 0x00FFFFFFu; }

}  // namespace fw::os
