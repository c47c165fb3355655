// The portable OS layer: what the portable libraries need of the operating system, with
// Windows semantics on every OS. Errors are reported as Windows error numbers (GetLastError
// values: 2 file not found, 3 path not found, 5 access denied, 32 sharing violation,
// 33 lock violation, 80 file exists, 112 disk full ...), on Linux mapped from errno.
// Implemented once for Win32 (Os_win.cpp) and once for POSIX (Os_posix.cpp); what both
// share lives in Os.cpp.
//
// Where Linux cannot give the Windows behaviour fully:
// - Share modes are enforced between the handles of this process only (a table keyed by
//   device and inode); other processes are not held off by them.
// - Byte-range locks conflict between processes through open-file-description locks; a
//   lock taken through a handle without write access is a shared lock there, so between
//   processes it only holds off locks taken through writable handles. Locked ranges are
//   advisory: reads and writes through other handles are not refused (Windows refuses
//   them with kErrorLockViolation; Wine does not).
// - Attributes: read-only is the owner's write permission, hidden a name starting with
//   '.', temporary is known only while this process holds the file open with it; a
//   symbolic link to a folder is a folder with the reparse-point attribute and the
//   symbolic-link tag (as Wine shows it), a link to a file is described by its file.
// - Delete-on-close files are unlinked when this process closes their last handle; a
//   process that dies leaves them behind (Windows removes them with the process).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/rtl/Types.h"

namespace fw {
struct TFormatSettings;
}

namespace fw::os {

// Windows error numbers used across the libraries.
enum : Cardinal {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNotSameDevice = 17,
  kErrorWriteProtect = 19,
  kErrorNotReady = 21,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorSharingBufferExceeded = 36,
  kErrorBadNetpath = 53,
  kErrorAdapHdwErr = 57,
  kErrorUnexpNetErr = 59,
  kErrorNetnameDeleted = 64,
  kErrorNetworkAccessDenied = 65,
  kErrorBadNetName = 67,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorSemTimeout = 121,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorNotLocked = 158,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorFileTooLarge = 223,
  kErrorDirectory = 267,
};

// The calling thread's last OS error, as a Windows error number.
Cardinal GetLastOsError();
void SetLastOsError(Cardinal code);
// "The system cannot find the file specified." and the like, without the line break the
// system adds; English on Linux. A number the system has no text for gives
// "System error <number>", so that a message never ends up empty.
UnicodeString SysErrorMessage(Cardinal code);

// ---- Files ---------------------------------------------------------------------------

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

// Access and share modes, as the platform's CreateFile takes them.
inline constexpr Cardinal kGenericRead = 0x80000000u;
inline constexpr Cardinal kGenericWrite = 0x40000000u;
inline constexpr Cardinal kShareRead = 1;
inline constexpr Cardinal kShareWrite = 2;
inline constexpr Cardinal kShareDelete = 4;
inline constexpr Cardinal kDeleteAccess = 0x00010000u;  // the right to delete or rename the file
enum class Disposition { CreateNew = 1, CreateAlways = 2, OpenExisting = 3, OpenAlways = 4, TruncateExisting = 5 };
// File attributes, the platform's bits.
inline constexpr Cardinal kAttrReadOnly = 0x1;
inline constexpr Cardinal kAttrHidden = 0x2;
inline constexpr Cardinal kAttrSystem = 0x4;
inline constexpr Cardinal kAttrDirectory = 0x10;
inline constexpr Cardinal kAttrArchive = 0x20;
inline constexpr Cardinal kAttrNormal = 0x80;
inline constexpr Cardinal kAttrTemporary = 0x100;
inline constexpr Cardinal kAttrReparsePoint = 0x400;
inline constexpr Cardinal kInvalidAttributes = 0xFFFFFFFFu;
inline constexpr Cardinal kFlagDeleteOnClose = 0x04000000u;
inline constexpr Cardinal kFlagWriteThrough = 0x80000000u;

// Opens or creates a file. Share modes are enforced between handles (also within one
// process) on every OS. Returns kInvalidFile and sets the last error on failure; on success
// with CreateAlways or OpenAlways the last error is kErrorAlreadyExists when the file was
// there before, else 0. kFlagDeleteOnClose removes the file when its last handle closes.
FileHandle FileCreate(const UnicodeString& path, Cardinal access, Cardinal share, Disposition disposition,
                      Cardinal attributesAndFlags = kAttrNormal);
bool FileClose(FileHandle h);
// Reads or writes at a 64-bit offset; returns bytes done (fewer at the end of the file),
// or -1 with the last error set. They neither use nor keep the handle's own position:
// Windows moves it past the bytes done, other systems leave it where it was (a system call
// per call saved on the database file's hot path). A caller that goes on with sequential
// access seeks first.
std::int64_t FileReadAt(FileHandle h, std::int64_t offset, void* buffer, std::int64_t count);
std::int64_t FileWriteAt(FileHandle h, std::int64_t offset, const void* buffer, std::int64_t count);
// Sequential access at the handle's own position.
std::int64_t FileRead(FileHandle h, void* buffer, std::int64_t count);
std::int64_t FileWrite(FileHandle h, const void* buffer, std::int64_t count);
// origin 0 beginning, 1 current, 2 end; returns the new position or -1.
std::int64_t FileSeek(FileHandle h, std::int64_t offset, int origin);
std::int64_t FileGetSize(FileHandle h);  // -1 on failure
bool FileSetSize(FileHandle h, std::int64_t size);  // truncates or extends; keeps the position
bool FileFlush(FileHandle h);

// Fails with kErrorAccessDenied for a read-only file or a folder, kErrorSharingViolation
// while a handle without kShareDelete is open on it.
bool DeleteFile(const UnicodeString& path);
// Renames a file or folder. Fails with kErrorAlreadyExists when the target exists, unless
// replace; with kErrorSharingViolation while a handle without kShareDelete is open on it.
bool RenameFile(const UnicodeString& from, const UnicodeString& to, bool replace = false);
bool FileExists(const UnicodeString& path);  // false for folders
// Marks the file open through h, which was opened with kDeleteAccess under the name path,
// to be removed when its last handle closes; it is then removed only when the name still
// gives it. One call on the handle, where a delete
// by name would open the file again: the owner of a file that no one else uses removes it
// at its close for the cost of the close. False (nothing marked) without the access.
bool FileDeleteOnClose(FileHandle h, const UnicodeString& path);
// Whether the file open through h is still the one the name gives (not deleted or renamed
// and replaced since). On Windows a file open without delete sharing keeps its name: true
// while the name exists.
bool FileIsAt(FileHandle h, const UnicodeString& path);
// The same asked often of one open file: what tells it from other files is taken once
// (FileIdOf; Known false when it cannot be had), and each later question costs one look-up
// of the name.
struct FileId {
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  bool Known = false;
};
FileId FileIdOf(FileHandle h);
bool FileIsAt(const FileId& id, const UnicodeString& path);
Cardinal GetFileAttributes(const UnicodeString& path);  // kInvalidAttributes on failure
bool SetFileAttributes(const UnicodeString& path, Cardinal attributes);
// Bytes the calling user may still write on the volume that holds path (a file or a
// folder that exists); -1 with the last error set when the volume cannot be asked.
std::int64_t GetDiskFreeSpace(const UnicodeString& path);

// Byte-range locks with the platform's semantics: non-blocking and exclusive; a range
// locked through one handle conflicts with every other handle and with the same handle
// (a second lock of an overlapping range fails with kErrorLockViolation); closing another
// handle on the same file never releases them. Unlock needs the exact range locked
// through the same handle, else it fails with kErrorNotLocked. Closing a handle releases
// its own locks.
bool LockFileRange(FileHandle h, std::uint64_t offset, std::uint64_t length);
bool UnlockFileRange(FileHandle h, std::uint64_t offset, std::uint64_t length);

// ---- Temporary files -----------------------------------------------------------------

UnicodeString GetTempFolder();  // with a trailing path delimiter
// A new, unique, empty file in folder named <up to 3 characters of prefix><hex>.tmp; its
// full path, or empty with the last error set (kErrorDirectory when folder is missing).
UnicodeString CreateUniqueTempFile(const UnicodeString& folder, const UnicodeString& prefix);
// Creates a temporary file (prefix, temporary attribute) opened read/write that is
// deleted when its handle is closed, in the temporary folder, opened without sharing.
// The path goes to *path when given.
FileHandle CreateTempFile(const UnicodeString& prefix, UnicodeString* path = nullptr);

// ---- Folders -------------------------------------------------------------------------

bool DirectoryExists(const UnicodeString& path);
bool ForceDirectories(const UnicodeString& path);  // creates missing parents too; true when it exists
bool CreateDirectory(const UnicodeString& path);   // kErrorAlreadyExists when it exists
// kErrorDirNotEmpty when not empty. A link to a folder is removed itself, not its target.
bool RemoveDirectory(const UnicodeString& path);
char16_t PathDelimiter();  // '\\' on Windows, '/' elsewhere
// For native paths of the running OS: adds PathDelimiter() unless the path ends in a
// delimiter of this OS ('\\' or '/' on Windows, '/' elsewhere). fw::IncludeTrailingPath-
// Delimiter (StrUtils.h) is the one for the program's Windows-style paths, which it
// handles alike on every OS; it would take a '\\' in a Linux file name for a delimiter.
UnicodeString IncludeTrailingPathDelimiter(const UnicodeString& path);

struct DirEntry {
  UnicodeString Name;  // without the folder
  Cardinal Attributes = 0;
  std::uint64_t Size = 0;
  // UTC file times as Windows FILETIME values (100 ns since 1601-01-01).
  std::uint64_t CreationTime = 0;
  std::uint64_t LastAccessTime = 0;
  std::uint64_t LastWriteTime = 0;
  // With kAttrReparsePoint: the kind of reparse point (0 where the system does not say).
  Cardinal ReparseTag = 0;
};
inline constexpr Cardinal kReparseTagSymlink = 0xA000000Cu;
// A folder entry that stands for another place: a junction, a symbolic link, a mounted
// volume, a link of Wine's to a Unix folder (reported without a tag). Listing through it
// reaches folders that are listed elsewhere, or the folder that holds it again. Reparse
// points of other kinds (folders whose files are kept in the cloud) hold their contents
// in place and are folders like any other.
inline bool IsFolderLink(const DirEntry& entry) {
  constexpr Cardinal kNameSurrogate = 0x20000000u;  // the tag names another file or folder
  return (entry.Attributes & kAttrDirectory) && (entry.Attributes & kAttrReparsePoint) &&
         (entry.ReparseTag == 0 || (entry.ReparseTag & kNameSurrogate));
}
// Entries of folder matching a mask ("*" and "*.*" all, "*.txt"; '?' one character;
// letters match either case); "." and ".." are left out. Returns false with the last error
// set when the folder cannot be read; an empty result is no error. Entries come in the
// file system's order and are appended to entries. On Linux the creation time is the
// birth time where the file system keeps one, else the last change time.
bool ListDirectory(const UnicodeString& folder, std::vector<DirEntry>& entries, const UnicodeString& mask = u"*");

std::uint64_t GetAvailablePhysicalMemory();
// Bytes of this process's user address space not yet reserved or committed; the largest
// value where the system names no narrower bound.
std::uint64_t GetAvailableAddressSpace();
UnicodeString GetModuleFileName();  // the running program's path
std::uint32_t GetCurrentProcessId();
std::uint32_t GetCurrentThreadId();

// ---- Clocks --------------------------------------------------------------------------

struct SystemTime {
  Word Year, Month, DayOfWeek, Day, Hour, Minute, Second, Milliseconds;
};
SystemTime GetUtcTime();
SystemTime GetLocalTime();
// Milliseconds since an arbitrary start, monotonic (wraps like the platform's at 2^32 when
// truncated by the caller).
std::uint64_t GetTickCount64();
std::uint32_t GetTickCount();
// UTC FILETIME <-> local FILETIME with the time zone rules of that date.
std::uint64_t FileTimeToLocalFileTime(std::uint64_t utc);
std::uint64_t LocalFileTimeToFileTime(std::uint64_t local);
// Minutes to add to local time to get UTC, as now.
int GetTimeZoneBias();

// ---- Code pages and locale -----------------------------------------------------------

// The system's 8-bit code page (Windows: GetACP; Linux: 1252).
Cardinal GetAnsiCodePage();
// Conversions between the 8-bit code page (0 = the system's) and UTF-16. Windows uses
// the platform; Linux knows code page 1252 (and 28591 Latin-1, 65001 UTF-8; any other
// number is taken as 1252). What the code page lacks becomes '?', one per UTF-16 unit;
// Linux has no best-fit mapping (Windows turns U+0100 into 'A').
UnicodeString AnsiToWide(const AnsiString& s, Cardinal codePage = 0);
AnsiString WideToAnsi(const UnicodeString& s, Cardinal codePage = 0);

// Locale-aware comparison of UTF-16 text: <0, 0, >0. Windows: CompareStringW with the
// user's default locale (NORM_IGNORECASE when ignoreCase). Linux fallback: compares by
// code point after simple case folding of the Latin-1 and basic Latin ranges when
// ignoreCase (to lower case), code point order otherwise; tests of real collation run on
// Windows only.
int CompareText(std::u16string_view a, std::u16string_view b, bool ignoreCase);
// The same with the platform's own arguments and results, for callers that pass a locale
// id and comparison flags through (NORM_IGNORECASE 0x1, SORT_STRINGSORT 0x1000, ...):
// 1 less, 2 equal, 3 greater, 0 when the platform refuses. Windows: CompareStringW as
// asked. Linux fallback: CompareText, ignoring case for NORM_IGNORECASE; the locale and
// the other flags make no difference there.
int CompareStringLocale(Cardinal locale, Cardinal flags, std::u16string_view a, std::u16string_view b);
// Case mapping of UTF-16 text (Windows: CharUpperBuffW/CharLowerBuffW; Linux: towupper
// over the basic multilingual plane in the C.UTF-8 locale).
UnicodeString UpperCase(std::u16string_view s);
UnicodeString LowerCase(std::u16string_view s);
// The user's default locale id (Windows LCID; Linux 0x0409).
Cardinal GetUserDefaultLocale();
// The user's regional settings: decimal and thousand separators, date and time
// separators and patterns (in the letters FormatDateTime reads, so that it writes what
// the system's own date and time formatting writes), AM/PM texts, month and day names,
// currency symbol, placement and decimals. Linux: the invariant settings, left as they
// are (tests of real regional settings run on Windows only).
void GetLocaleFormatSettings(TFormatSettings& fs);

// Keeps the pages of a range in memory (never paged out: key material) and lets them go
// again; false when the system refused.
bool LockMemory(const void* p, std::size_t n);
// The red, green and blue of a system colour (its index, as the platform numbers them:
// 5 window background, 15 button face ...), red in the low byte. Linux: the platform's
// classic defaults.
std::uint32_t SystemColorRGB(int index);
void UnlockMemory(const void* p, std::size_t n);

}  // namespace fw::os
