// The OS layer on Linux, with the Windows behaviour the libraries expect: share modes and
// byte-range locks that hold between the handles of one process, delete-on-close files,
// Windows attributes, FILETIME values, error numbers and the code page 1252.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace fw::os {

namespace {

// The last error is kept per thread, so a failure on one thread does not disturb what another
// reads. Most file functions here also store success, so read it straight after the call in
// question; the plain tests such as FileExists and FileIsAt leave it alone.
thread_local Cardinal lastError = 0;

// Several errno values fold into one Windows code, so the step cannot be undone: EACCES, EPERM and
// EISDIR all read as access denied. Callers that know more about the operation, such as
// FileSetSize or CreateDirectory, pick their own code before they fall back to this table.
Cardinal FromErrno(int e) {
  switch (e) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: case ELOOP: return kErrorPathNotFound;
    case EMFILE: case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES: case EPERM: case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EXDEV: return kErrorNotSameDevice;
    case EROFS: return kErrorWriteProtect;
    case ENXIO: case ENODEV: case ENOMEDIUM: return kErrorNotReady;
    case EIO: return kErrorGenFailure;
    case ETXTBSY: return kErrorSharingViolation;
    case EAGAIN: case EBUSY: return kErrorBusy;
    case ENOLCK: return kErrorSharingBufferExceeded;
    case EEXIST: return kErrorFileExists;
    case EINVAL: case EOVERFLOW: return kErrorInvalidParameter;
    case ENOSPC: case EDQUOT: return kErrorDiskFull;
    case ETIMEDOUT: return kErrorSemTimeout;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EFBIG: return kErrorFileTooLarge;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ESTALE: case ECONNRESET: case ECONNABORTED: case ENOTCONN: case EPIPE: return kErrorNetnameDeleted;
    case EHOSTUNREACH: case EHOSTDOWN: case ENETUNREACH: return kErrorBadNetpath;
    case ENETDOWN: case ENETRESET: case EREMOTEIO: case ECOMM: return kErrorUnexpNetErr;
    case ENOSYS: case EOPNOTSUPP: return kErrorInvalidFunction;
    default: return kErrorGenFailure;
  }
}

bool IsDirectoryPath(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file (2) from a missing folder on its way (3).
Cardinal FromErrnoForPath(int e, const std::string& path) {
  // For ENOENT the parent folder decides. With "/data/x/y.db", the answer is file not found while
  // /data/x is a folder and path not found once it is missing. A name without a slash is looked up
  // in ".", and one directly below the root in "/".
  if (e != ENOENT) return FromErrno(e);
  size_t slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  return IsDirectoryPath(parent) ? kErrorFileNotFound : kErrorPathNotFound;
}

// The default argument reads errno at the moment of the call, so no other system call may come
// between the failure and this one. Where a cleanup has to run first, callers save errno and pass
// it. It returns false so that a caller can report and return in one statement.
bool FailErrno(int e = errno) {
  lastError = FromErrno(e);
  return false;
}

bool FailPath(const std::string& path, int e = errno) {
  lastError = FromErrnoForPath(e, path);
  return false;
}

bool Fail(Cardinal code) {
  lastError = code;
  return false;
}

// A read or write the descriptor was not opened for is access denied on Windows; a
// descriptor that is not open at all is an invalid handle.
bool FailIo(FileHandle h, int e = errno) {
  // Linux gives EBADF both for a closed descriptor and for one opened in the wrong mode. F_GETFL
  // succeeds on any open descriptor, which separates the two. The range test keeps the cast to int
  // from turning a large handle into some other descriptor.
  if (e == EBADF && h >= 0 && h <= INT_MAX && ::fcntl(static_cast<int>(h), F_GETFL) != -1) return Fail(kErrorAccessDenied);
  return FailErrno(e);
}

// ---- The in-process table of open files, share modes and locks ------------------------

struct InodeKey {
  // Device and inode together identify a file whatever path or hard link it was opened by, so
  // share modes and locks hold between handles that were opened under different names.
  dev_t dev;
  ino_t ino;
  bool operator<(const InodeKey& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct LockRange {
  FileHandle handle;
  std::uint64_t offset;
  std::uint64_t length;
  // Set when a system lock was taken along with the table entry, so that UnlockFileRange knows
  // whether there is one to release.
  bool osLocked;
};

struct HandleInfo {
  InodeKey key;
  Cardinal access;  // kGenericRead, kGenericWrite, kDeleteAccess as asked for
  Cardinal share;
  // Decides the kind of system lock that LockFileRange asks for, since a write lock needs a
  // descriptor opened for writing.
  bool writable;    // the descriptor was opened for writing
};

// The ranges locked in a file, by first offset. The ranges of non-zero length never
// overlap (a lock that would overlap one is refused), so that a new range needs comparing
// with one neighbour only: a database keeps hundreds of bytes locked and locks one more on
// every table open.
using LockTable = std::multimap<std::uint64_t, LockRange>;

// One entry per open file, shared by its handles. It is made by the first FileCreate and erased
// with the last handle in FileClose, so each key in the handle table has an entry here and lookups
// through it need no test.
struct InodeInfo {
  std::vector<FileHandle> handles;
  LockTable locks;
  bool deleteOnClose = false;
  // The name to remove at the last close. RenameFile keeps it up to date, and FileClose checks
  // that it still leads to this file before it unlinks.
  std::string deletePath;
  bool temporary = false;
};

// One mutex guards both maps, which must change together. It is not recursive: a function that
// holds it must not call TemporaryInUse or AttributesOf, which take it themselves. The share modes
// live only in this table and so bind the handles of this process; the byte-range locks are also
// given to the system.
struct FileTable {
  std::mutex mutex;
  std::unordered_map<FileHandle, HandleInfo> handles;
  std::map<InodeKey, InodeInfo> inodes;
};

// Never destroyed: handles may still be closed while the process shuts down.
FileTable& Files() {
  static FileTable* table = new FileTable;
  return *table;
}

constexpr Cardinal kGenericAll = 0x10000000u;

struct DataAccess {
  bool read, write, del;
  bool Any() const { return read || write || del; }
};

// Generic all counts as read and write but not as delete, which must be asked for by its own bit.
DataAccess AccessOf(Cardinal access) {
  return {(access & (kGenericRead | kGenericAll)) != 0, (access & (kGenericWrite | kGenericAll)) != 0,
          (access & kDeleteAccess) != 0};
}

// The sharing rule of Windows: each side must allow what the other one asks for. A handle
// without data access (attributes only) takes no part.
bool ShareConflict(Cardinal accessA, Cardinal shareA, Cardinal accessB, Cardinal shareB) {
  // The test runs both ways. If A wants to read and write while B was opened to read and shares
  // reading only, B's share mode lacks writing and the pair conflicts, even if A itself shares
  // everything.
  DataAccess a = AccessOf(accessA), b = AccessOf(accessB);
  if (!a.Any() || !b.Any()) return false;
  return (a.read && !(shareB & kShareRead)) || (a.write && !(shareB & kShareWrite)) ||
         (a.del && !(shareB & kShareDelete)) || (b.read && !(shareA & kShareRead)) ||
         (b.write && !(shareA & kShareWrite)) || (b.del && !(shareA & kShareDelete));
}

// Whether a delete or rename of the file is refused by a handle open on it. Called with
// the table locked.
bool DeleteRefused(FileTable& t, const InodeKey& key) {
  auto it = t.inodes.find(key);
  if (it == t.inodes.end()) return false;
  for (FileHandle h : it->second.handles) {
    // The at() relies on each handle in an inode's list also being in the handle table; FileCreate
    // and FileClose change both under the same lock.
    const HandleInfo& info = t.handles.at(h);
    // The delete is posed as an opener that shares everything, so the one thing that can conflict
    // is a handle with data access that does not share deletion. A handle opened for attributes
    // only does not stand in the way.
    if (ShareConflict(kDeleteAccess, kShareRead | kShareWrite | kShareDelete, info.access, info.share)) return true;
  }
  return false;
}

// Takes the table lock itself, so it must be called without it. The answer lasts only while a
// handle is open, since the flag goes with the inode entry.
bool TemporaryInUse(const InodeKey& key) {
  FileTable& t = Files();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.inodes.find(key);
  return it != t.inodes.end() && it->second.temporary;
}

// ---- Stat results as Windows sees them -------------------------------------------------

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;  // 1970-01-01 in FILETIME

std::uint64_t ToFileTime(std::int64_t sec, std::int64_t nsec) {
  // FILETIME counts steps of 100 ns, so one second and 500 ns after the Unix epoch is 10000000 + 5
  // ticks, to which the epoch's own value is added.
  const std::int64_t ticks = sec * 10000000LL + nsec / 100;
  // Times before the start of FILETIME would wrap to huge unsigned values; they become 0 instead.
  if (ticks < -static_cast<std::int64_t>(kUnixEpochAsFileTime)) return 0;
  return static_cast<std::uint64_t>(ticks + static_cast<std::int64_t>(kUnixEpochAsFileTime));
}

struct FileInfo {
  InodeKey key;
  mode_t mode;
  std::uint64_t size;
  std::uint64_t creation, access, write;
};

// Follows links; a dangling link is described by itself. An empty name means dirFd itself.
bool StatAt(int dirFd, const char* name, FileInfo& out) {
  struct statx sx;
  const int flags = *name ? AT_STATX_SYNC_AS_STAT : AT_EMPTY_PATH;
  int r = ::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx);
  // ENOENT may mean that a link is there but its target is not. The second call looks at the link
  // itself, so a dangling link still has attributes and shows up in a listing.
  if (r != 0 && errno == ENOENT && *name)
    r = ::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (r != 0) return false;
  // The device number is put together again from its two halves so that it equals the st_dev of
  // stat. DeleteFile and RenameFile build their keys from stat and would miss the open handles if
  // the two differed.
  out.key = {static_cast<dev_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), static_cast<ino_t>(sx.stx_ino)};
  out.mode = sx.stx_mode;
  out.size = sx.stx_size;
  out.access = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  out.write = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // Not every file system records a birth time. The mask tells whether this one did; otherwise the
  // time of the last status change stands in for it.
  out.creation = (sx.stx_mask & STATX_BTIME) ? ToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                             : ToFileTime(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  return true;
}

// Whether name (below dirFd) is a symbolic link whose target is a folder.
bool IsLinkToDirectory(int dirFd, const char* name) {
  struct stat st;
  // The first call looks at the link itself and the second follows it; both must succeed, so a
  // dangling link gives false.
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
         ::fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Must be called without the table lock, because the temporary flag is looked up under it.
// Read-only follows the owner's write bit alone, and hidden follows the leading dot of the name
// passed in, so callers hand over the last part of a path and not the whole.
Cardinal AttributesOf(const FileInfo& info, std::string_view name) {
  Cardinal a = S_ISDIR(info.mode) ? kAttrDirectory : kAttrArchive;
  if (!(info.mode & S_IWUSR)) a |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kAttrHidden;
  if (!S_ISDIR(info.mode) && TemporaryInUse(info.key)) a |= kAttrTemporary;
  return a;
}

// "/a/.b/" gives ".b", so a trailing slash does not hide the dot from AttributesOf. The root "/"
// gives an empty name.
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Windows wildcards: '*' any run, '?' one character, letters of either case.
bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
  // Only A to Z fold here; accented letters must match exactly.
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  // starM and starN remember the last '*' and the place in the name from which it is being tried.
  // On a mismatch the star takes in one unit more and the mask resumes behind it. "a.b.txt"
  // against "*.txt" fails at "a", then at "b" after the first dot, and matches from the second
  // dot. Going back to the latest star is enough, so no recursion is needed.
  size_t n = 0, m = 0, starM = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == u'?' || fold(mask[m]) == fold(name[n]))) {
      ++m;
      ++n;
    } else if (starM != std::u16string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // The name is used up here, so the rest of the mask may consist of stars only. An empty mask
  // therefore matches nothing but an empty name.
  return m == mask.size();
}

}  // namespace

// ---- Errors ------------------------------------------------------------------------------

Cardinal GetLastOsError() { return lastError; }
void SetLastOsError(Cardinal code) { lastError = code; }

UnicodeString SysErrorMessage(Cardinal code) {
  static const std::map<Cardinal, const char16_t*> texts = {
      {0, u"The operation completed successfully."},
      {1, u"Incorrect function."},
      {2, u"The system cannot find the file specified."},
      {3, u"The system cannot find the path specified."},
      {4, u"The system cannot open the file."},
      {5, u"Access is denied."},
      {6, u"The handle is invalid."},
      {8, u"Not enough memory resources are available to process this command."},
      {17, u"The system cannot move the file to a different disk drive."},
      {19, u"The media is write protected."},
      {21, u"The device is not ready."},
      {29, u"The system cannot write to the specified device."},
      {30, u"The system cannot read from the specified device."},
      {31, u"A device attached to the system is not functioning."},
      {32, u"The process cannot access the file because it is being used by another process."},
      {33, u"The process cannot access the file because another process has locked a portion of the file."},
      {36, u"Too many files opened for sharing."},
      {38, u"Reached the end of the file."},
      {53, u"The network path was not found."},
      {57, u"A network adapter hardware error occurred."},
      {59, u"An unexpected network error occurred."},
      {64, u"The specified network name is no longer available."},
      {65, u"Network access is denied."},
      {67, u"The network name cannot be found."},
      {80, u"The file exists."},
      {87, u"The parameter is incorrect."},
      {112, u"There is not enough space on the disk."},
      {121, u"The semaphore timeout period has expired."},
      {123, u"The filename, directory name, or volume label syntax is incorrect."},
      {131, u"An attempt was made to move the file pointer before the beginning of the file."},
      {145, u"The directory is not empty."},
      {158, u"The segment is already unlocked."},
      {170, u"The requested resource is in use."},
      {183, u"Cannot create a file when that file already exists."},
      {206, u"The filename or extension is too long."},
      {223, u"The file size exceeds the limit allowed and cannot be saved."},
      {267, u"The directory name is invalid."},
  };
  auto it = texts.find(code);
  // A code without a text still yields a message that carries its number.
  return it == texts.end() ? u"System error " + U(std::to_string(code)) : UnicodeString(it->second);
}

// ---- Files -------------------------------------------------------------------------------

FileHandle FileCreate(const UnicodeString& path, Cardinal access, Cardinal share, Disposition disposition,
                      Cardinal attributesAndFlags) {
  const std::string p = ToUtf8(path);
  if (p.empty()) {
    Fail(kErrorPathNotFound);
    return kInvalidFile;
  }
  const bool deleteOnClose = (attributesAndFlags & kFlagDeleteOnClose) != 0;
  // Delete-on-close counts as asking for delete access, so the open is refused while another
  // handle with data access does not share deletion.
  if (deleteOnClose) access |= kDeleteAccess;
  const DataAccess want = AccessOf(access);
  // A request without read or write, such as attributes or delete access alone, still needs a
  // descriptor and opens for reading, so the system must grant read permission even then.
  const int mode = want.write ? (want.read ? O_RDWR : O_WRONLY) : O_RDONLY;
  const int flags = mode | O_CLOEXEC | ((attributesAndFlags & kFlagWriteThrough) ? O_DSYNC : 0);
  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case Disposition::CreateNew:
      // O_EXCL makes the test for the name and the creation one step, so two creators cannot both
      // succeed.
      fd = ::open(p.c_str(), flags | O_CREAT | O_EXCL, 0666);
      break;
    case Disposition::TruncateExisting:
      // Truncating needs a descriptor open for writing. The data is not cut by the open itself but
      // further down, once the share modes have been checked.
      if (!want.write) {
        Fail(kErrorInvalidParameter);
        return kInvalidFile;
      }
      [[fallthrough]];
    case Disposition::OpenExisting:
      fd = ::open(p.c_str(), flags);
      existed = true;
      break;
    case Disposition::CreateAlways:
    case Disposition::OpenAlways:
      // Tell whether the file was there, as Windows reports it; retry when it comes or
      // goes between the two attempts.
      for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        // Creating exclusively comes first because its success proves that the file is new. EEXIST
        // leads to a plain open, and if that finds the name gone again, the loop starts over,
        // three rounds at most. A plain O_CREAT could not tell which of the two had happened.
        fd = ::open(p.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) break;
        fd = ::open(p.c_str(), flags);
        existed = fd >= 0;
        if (fd < 0 && errno != ENOENT) break;
      }
      break;
    default:
      Fail(kErrorInvalidParameter);
      return kInvalidFile;
  }
  if (fd < 0) {
    FailPath(p);
    return kInvalidFile;
  }
  FileInfo info;
  if (!StatAt(fd, "", info)) {
    // close may change errno, so the reason is saved before it.
    const int e = errno;
    ::close(fd);
    FailErrno(e);
    return kInvalidFile;
  }
  // Undoes the open: the descriptor is closed, and a file that this call itself created is removed
  // again. It serves for failures before the handle is entered in the table.
  auto failWith = [&](Cardinal code) {
    ::close(fd);
    if (!existed) ::unlink(p.c_str());
    Fail(code);
    return kInvalidFile;
  };
  // Linux lets a folder be opened for reading, so the refusal has to be made here.
  if (S_ISDIR(info.mode)) return failWith(kErrorAccessDenied);
  // The read-only attribute holds for everyone, root included, as on Windows.
  if (existed && (want.write || want.del) && !(info.mode & S_IWUSR)) return failWith(kErrorAccessDenied);
  // The permission bits are checked when a file is opened, so the descriptor in hand can still
  // write the new file even though later opens for writing are refused.
  if (!existed && (attributesAndFlags & kAttrReadOnly)) ::fchmod(fd, info.mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));

  FileTable& t = Files();
  // Held from the share test until the handle is registered. Otherwise two threads could both find
  // no conflict and both enter handles that exclude each other.
  std::lock_guard<std::mutex> lock(t.mutex);
  InodeInfo& inode = t.inodes[info.key];
  for (FileHandle other : inode.handles) {
    const HandleInfo& o = t.handles.at(other);
    if (ShareConflict(access, share, o.access, o.share)) return failWith(kErrorSharingViolation);
  }
  // The content is cut only after the share test has passed, so a refused open leaves the data as
  // it was; this is why O_TRUNC is not among the open flags. A file created by this call is empty
  // already.
  if (existed && (disposition == Disposition::CreateAlways || disposition == Disposition::TruncateExisting) &&
      ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    // The lookup above may have just made this entry. Without a handle on it no FileClose would
    // ever remove it.
    if (inode.handles.empty()) t.inodes.erase(info.key);
    return failWith(FromErrno(e));
  }
  const FileHandle h = fd;
  t.handles[h] = HandleInfo{info.key, access, share, want.write};
  inode.handles.push_back(h);
  if (deleteOnClose) {
    // The flag belongs to the file and not to the handle: the name goes when the last handle is
    // closed, even if that is a different one from the handle that asked for it.
    inode.deleteOnClose = true;
    inode.deletePath = p;
  }
  if (attributesAndFlags & kAttrTemporary) inode.temporary = true;
  // The call has succeeded, but the last error still tells whether the file was there before. A
  // caller that needs to know reads it right after the open.
  lastError = (existed && (disposition == Disposition::CreateAlways || disposition == Disposition::OpenAlways))
                  ? kErrorAlreadyExists
                  : kErrorSuccess;
  return h;
}

bool FileClose(FileHandle h) {
  if (h < 0 || h > INT_MAX) return Fail(kErrorInvalidHandle);
  FileTable& t = Files();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.handles.find(h);
  // A descriptor that is not in the table is still closed below; it merely has no share modes or
  // locks to drop.
  if (it != t.handles.end()) {
    auto inodeIt = t.inodes.find(it->second.key);
    InodeInfo& inode = inodeIt->second;
    // The descriptor's own locks go with it; those of other handles stay.
    std::erase_if(inode.locks, [h](const LockTable::value_type& r) { return r.second.handle == h; });
    std::erase(inode.handles, h);
    if (inode.handles.empty()) {
      if (inode.deleteOnClose) {
        FileInfo now;
        // The path may lead to another file by now, for example after another one was renamed over
        // it. It is removed only if it still gives the same device and inode.
        if (StatAt(AT_FDCWD, inode.deletePath.c_str(), now) && now.key.dev == inodeIt->first.dev &&
            now.key.ino == inodeIt->first.ino)
          ::unlink(inode.deletePath.c_str());
      }
      t.inodes.erase(inodeIt);
    }
    // The entry must be gone before the descriptor is closed. From then on the system may give the
    // same number to a new open, whose fresh entry would otherwise meet the old one.
    t.handles.erase(it);
  }
  // On Linux the descriptor is released even when close reports EINTR. Trying again could close a
  // file that another thread has just opened under the same number.
  if (::close(static_cast<int>(h)) != 0 && errno != EINTR) return FailErrno();
  lastError = kErrorSuccess;
  return true;
}

// Leaves the file position alone when it succeeds. The end of the file ends the loop, so the
// result may be smaller than count, down to 0. A failure gives -1 even if some bytes have already
// been stored in the buffer.
std::int64_t FileReadAt(FileHandle h, std::int64_t offset, void* buffer, std::int64_t count) {
  if (offset < 0 || count < 0) return Fail(kErrorInvalidParameter), -1;
  std::int64_t done = 0;
  while (done < count) {
    // Linux transfers a little under 2 GiB per call at most, so large requests go in pieces of 1
    // GiB.
    const size_t chunk = static_cast<size_t>(std::min<std::int64_t>(count - done, 1 << 30));
    ssize_t n = ::pread(static_cast<int>(h), static_cast<char*>(buffer) + done, chunk, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      // A failure's report names the file position: where the read stopped.
      ::lseek(static_cast<int>(h), offset + done, SEEK_SET);
      return FailIo(h, e), -1;
    }
    if (n == 0) break;
    done += n;
  }
  lastError = kErrorSuccess;
  return done;
}

// Unlike the read, a failure after some progress returns the bytes written so far, with the reason
// in the last error. Callers must therefore compare the result with count: a disk that fills up
// after 4096 of 10000 bytes gives 4096 and not -1.
std::int64_t FileWriteAt(FileHandle h, std::int64_t offset, const void* buffer, std::int64_t count) {
  if (offset < 0 || count < 0) return Fail(kErrorInvalidParameter), -1;
  std::int64_t done = 0;
  while (done < count) {
    const size_t chunk = static_cast<size_t>(std::min<std::int64_t>(count - done, 1 << 30));
    ssize_t n = ::pwrite(static_cast<int>(h), static_cast<const char*>(buffer) + done, chunk, offset + done);
    if (n == 0) errno = ENOSPC, n = -1;  // no progress: nothing more fits
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      // A failure's report names the file position: where the write stopped.
      ::lseek(static_cast<int>(h), offset + done, SEEK_SET);
      FailIo(h, e);
      return done > 0 ? done : -1;
    }
    done += n;
  }
  lastError = kErrorSuccess;
  return done;
}

std::int64_t FileRead(FileHandle h, void* buffer, std::int64_t count) {
  if (count < 0) return Fail(kErrorInvalidParameter), -1;
  std::int64_t done = 0;
  // A short read ends it: the end of a file, or what a pipe has for now.
  while (done < count) {
    const size_t chunk = static_cast<size_t>(std::min<std::int64_t>(count - done, 1 << 30));
    ssize_t n = ::read(static_cast<int>(h), static_cast<char*>(buffer) + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailIo(h), -1;
    }
    done += n;
    // Asking again after a short read could block on a pipe: a request for 100 bytes with 30
    // waiting returns 30. At the end of a file n is 0, which is also short and ends the loop.
    if (static_cast<size_t>(n) < chunk) break;
  }
  lastError = kErrorSuccess;
  return done;
}

// Writes at the descriptor's own position and advances it. As in FileWriteAt, a failure part of
// the way through returns the count so far, and -1 means that nothing was written.
std::int64_t FileWrite(FileHandle h, const void* buffer, std::int64_t count) {
  if (count < 0) return Fail(kErrorInvalidParameter), -1;
  std::int64_t done = 0;
  while (done < count) {
    const size_t chunk = static_cast<size_t>(std::min<std::int64_t>(count - done, 1 << 30));
    ssize_t n = ::write(static_cast<int>(h), static_cast<const char*>(buffer) + done, chunk);
    if (n == 0) errno = ENOSPC, n = -1;  // no progress: nothing more fits
    if (n < 0) {
      if (errno == EINTR) continue;
      FailIo(h);
      return done > 0 ? done : -1;
    }
    done += n;
  }
  lastError = kErrorSuccess;
  return done;
}

std::int64_t FileSeek(FileHandle h, std::int64_t offset, int origin) {
  // The origins 0, 1 and 2 are the start, the current position and the end; the table turns them
  // into the system's constants.
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return Fail(kErrorInvalidParameter), -1;
  off_t r = ::lseek(static_cast<int>(h), offset, whence[origin]);
  // With the origin checked above, EINVAL is taken to mean a target before the start of the file,
  // which has a Windows code of its own.
  if (r < 0) return (errno == EINVAL ? Fail(kErrorNegativeSeek) : FailErrno()), -1;
  lastError = kErrorSuccess;
  return r;
}

std::int64_t FileGetSize(FileHandle h) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) return FailErrno(), -1;
  lastError = kErrorSuccess;
  return st.st_size;
}

// Works both ways: a smaller size cuts the file, and a larger one extends it with bytes that read
// as zero. The file position does not move.
bool FileSetSize(FileHandle h, std::int64_t size) {
  if (size < 0) return Fail(kErrorNegativeSeek);
  if (::ftruncate(static_cast<int>(h), size) != 0) {
    // Here a size beyond what the file system can hold is reported as a full disk, not as the
    // file-too-large code that FromErrno would give.
    if (errno == EFBIG) return Fail(kErrorDiskFull);
    // A descriptor opened for reading only gets EINVAL here.
    const int flags = ::fcntl(static_cast<int>(h), F_GETFL);
    if (errno == EINVAL && flags != -1 && (flags & O_ACCMODE) == O_RDONLY) return Fail(kErrorAccessDenied);
    return FailIo(h);
  }
  lastError = kErrorSuccess;
  return true;
}

bool FileFlush(FileHandle h) {
  // Pipes and some other descriptors cannot be synced and answer EINVAL. There is nothing to flush
  // for them, so that counts as success.
  if (::fsync(static_cast<int>(h)) != 0 && errno != EINVAL && errno != EROFS) return FailErrno();
  lastError = kErrorSuccess;
  return true;
}

bool DeleteFile(const UnicodeString& path) {
  const std::string p = ToUtf8(path);
  struct stat st;
  // lstat looks at the name itself, so deleting a link removes the link, and handles open on its
  // target do not count.
  if (::lstat(p.c_str(), &st) != 0) return FailPath(p);
  if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
  // Linux asks for write permission on the folder, not on the file, when a name is removed. The
  // read-only attribute is therefore enforced by hand.
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return Fail(kErrorAccessDenied);
  FileTable& t = Files();
  // The lock stays held over the unlink, so no FileCreate can register a handle on the file
  // between the test and the removal.
  std::lock_guard<std::mutex> lock(t.mutex);
  if (DeleteRefused(t, {st.st_dev, st.st_ino})) return Fail(kErrorSharingViolation);
  if (::unlink(p.c_str()) != 0) return FailPath(p);
  lastError = kErrorSuccess;
  return true;
}

bool RenameFile(const UnicodeString& from, const UnicodeString& to, bool replace) {
  const std::string f = ToUtf8(from), d = ToUtf8(to);
  struct stat st;
  if (::lstat(f.c_str(), &st) != 0) return FailPath(f);
  FileTable& t = Files();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Renaming needs what deleting needs: each handle with data access on the file must share
  // deletion.
  if (DeleteRefused(t, {st.st_dev, st.st_ino})) return Fail(kErrorSharingViolation);
  struct stat target;
  if (replace && ::lstat(d.c_str(), &target) == 0) {
    // A folder is not replaced, unless both names already lead to the same one.
    if (S_ISDIR(target.st_mode) && !(st.st_dev == target.st_dev && st.st_ino == target.st_ino))
      return Fail(kErrorAccessDenied);
    if (DeleteRefused(t, {target.st_dev, target.st_ino})) return Fail(kErrorSharingViolation);
  }
  // RENAME_NOREPLACE lets the system test for the target and rename in a single step, where that
  // is supported.
  int r = ::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, d.c_str(), replace ? 0 : RENAME_NOREPLACE);
  if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: test, then rename.
    if (::lstat(d.c_str(), &target) == 0) return Fail(kErrorAlreadyExists);
    r = ::rename(f.c_str(), d.c_str());
  }
  // lstat found the source a moment ago, so ENOENT is put down to the target, and its parent
  // folder then decides between the two not-found codes. Other errors are reported against the
  // source.
  if (r != 0) return errno == EEXIST ? Fail(kErrorAlreadyExists) : FailPath(errno == ENOENT ? d : f);
  // A delete-on-close file goes under its new name.
  auto moved = t.inodes.find({st.st_dev, st.st_ino});
  if (moved != t.inodes.end() && moved->second.deleteOnClose) moved->second.deletePath = d;
  lastError = kErrorSuccess;
  return true;
}

bool FileExists(const UnicodeString& path) {
  struct stat st;
  // Follows links, so a dangling link does not exist here, although GetFileAttributes describes
  // it.
  return ::stat(ToUtf8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileDeleteOnClose(FileHandle h, const UnicodeString& path) {
  FileTable& t = Files();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.handles.find(h);
  if (it == t.handles.end()) return Fail(kErrorInvalidHandle);
  // Delete access must have been asked for when the handle was opened; it then already took part
  // in the share test, so the others agreed to a deletion.
  if (!AccessOf(it->second.access).del) return Fail(kErrorAccessDenied);
  // The last close removes the name when it still gives this file.
  InodeInfo& inode = t.inodes.at(it->second.key);
  inode.deleteOnClose = true;
  inode.deletePath = ToUtf8(path);
  lastError = kErrorSuccess;
  return true;
}

// Tells whether the path still leads to the open file. After a rename, or once another file has
// taken the name, the handle stays valid but device and inode no longer match.
bool FileIsAt(FileHandle h, const UnicodeString& path) {
  struct stat open, named;
  return ::fstat(static_cast<int>(h), &open) == 0 && ::stat(ToUtf8(path).c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

FileId FileIdOf(FileHandle h) {
  struct stat open;
  FileId id;
  // On failure Known is not set here, and the FileIsAt that takes an id tests it before it
  // compares anything.
  if (::fstat(static_cast<int>(h), &open) != 0) return id;
  id.Device = static_cast<std::uint64_t>(open.st_dev);
  id.Index = static_cast<std::uint64_t>(open.st_ino);
  id.Known = true;
  return id;
}

// Works without an open handle. Once a file has been deleted and closed, its inode number may be
// given to a new file, so a match is firm only as long as the file itself lives on.
bool FileIsAt(const FileId& id, const UnicodeString& path) {
  struct stat named;
  return id.Known && ::stat(ToUtf8(path).c_str(), &named) == 0 &&
         static_cast<std::uint64_t>(named.st_dev) == id.Device && static_cast<std::uint64_t>(named.st_ino) == id.Index;
}

std::int64_t GetDiskFreeSpace(const UnicodeString& path) {
  const std::string p = ToUtf8(path);
  struct statvfs st;
  if (p.empty() || ::statvfs(p.c_str(), &st) != 0) {
    // An empty path is reported as a missing file, because errno may hold anything when statvfs
    // was not called.
    FailPath(p, p.empty() ? ENOENT : errno);
    return -1;
  }
  lastError = kErrorSuccess;
  // f_bavail counts the blocks open to ordinary users, without the reserve kept for root, in units
  // of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes free.
  const unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

Cardinal GetFileAttributes(const UnicodeString& path) {
  const std::string p = ToUtf8(path);
  FileInfo info;
  if (p.empty() || !StatAt(AT_FDCWD, p.c_str(), info)) {
    FailPath(p, p.empty() ? ENOENT : errno);
    return kInvalidAttributes;
  }
  lastError = kErrorSuccess;
  Cardinal attributes = AttributesOf(info, BaseName(p));
  // The attributes above describe the target, since StatAt follows links. This extra look marks a
  // folder that was reached through a link.
  if (S_ISDIR(info.mode) && IsLinkToDirectory(AT_FDCWD, p.c_str())) attributes |= kAttrReparsePoint;
  return attributes;
}

bool SetFileAttributes(const UnicodeString& path, Cardinal attributes) {
  const std::string p = ToUtf8(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return FailPath(p);
  // Only the read-only bit has a home here; the others are accepted and dropped.
  mode_t mode = st.st_mode & 07777;
  // Setting read-only takes the write bit from everyone, clearing it gives it back to the owner
  // alone: 0664 becomes 0444 and then 0644. The former bits of the group and the others are not
  // kept anywhere.
  mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (wanted != mode && ::chmod(p.c_str(), wanted) != 0) return FailPath(p);
  lastError = kErrorSuccess;
  return true;
}

// ---- Byte-range locks ----------------------------------------------------------------------

bool LockFileRange(FileHandle h, std::uint64_t offset, std::uint64_t length) {
  // The last byte must not wrap. At the highest 64-bit offset a length of 1 fits, but with 2 the
  // last byte would come out as 0, so the range is refused.
  if (length > 0 && offset + (length - 1) < offset) return Fail(kErrorInvalidParameter);
  FileTable& t = Files();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.handles.find(h);
  if (it == t.handles.end()) return Fail(kErrorInvalidHandle);
  InodeInfo& inode = t.inodes.at(it->second.key);
  // Zero-length ranges are allowed and conflict with nothing.
  if (length > 0) {
    // The locked range starting last at or before the new range's end is the only one that
    // may overlap it: any range before it ends before it begins.
    const std::uint64_t last = offset + (length - 1);
    // With bytes 10 to 14 locked, a request for 12 to 14 steps back to the range at 10 and is
    // refused, as 12 <= 14. A request from 15 on passes. The owner is not compared, so a handle
    // cannot lock its own range twice either.
    for (auto r = inode.locks.upper_bound(last); r != inode.locks.begin();) {
      --r;
      // Zero-length entries lie in the same map and may stand between the new range and the
      // neighbour that matters, so they are stepped over.
      if (r->second.length == 0) continue;
      if (offset <= r->second.offset + (r->second.length - 1)) return Fail(kErrorLockViolation);
      break;
    }
  }
  // The system's locks take offsets up to 2^63 - 1; what lies beyond is held in this
  // process only.
  constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
  bool osLocked = false;
  if (length > 0 && offset < kMaxOffset) {
    // Zeroed because locks of this kind require l_pid to be 0.
    struct flock fl = {};
    fl.l_type = it->second.writable ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    // A length of 0 would mean "to the end of the file, however far it grows". As offset is below
    // the limit, the result is at least 1: ten bytes below the limit, a request for 100 is cut to
    // 10.
    fl.l_len = static_cast<off_t>(std::min(length, kMaxOffset - offset));
    // These locks belong to the open file and not to the process, so closing another descriptor of
    // the same file does not drop them, as it would with the classic record locks. The call does
    // not wait: a lock held by another process fails at once.
    if (::fcntl(static_cast<int>(h), F_OFD_SETLK, &fl) != 0)
      return (errno == EAGAIN || errno == EACCES) ? Fail(kErrorLockViolation) : FailErrno();
    osLocked = true;
  }
  // Entered only once the system has agreed, so a failed call leaves nothing behind in the table.
  inode.locks.emplace(offset, LockRange{h, offset, length, osLocked});
  lastError = kErrorSuccess;
  return true;
}

bool UnlockFileRange(FileHandle h, std::uint64_t offset, std::uint64_t length) {
  FileTable& t = Files();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.handles.find(h);
  if (it == t.handles.end()) return Fail(kErrorInvalidHandle);
  InodeInfo& inode = t.inodes.at(it->second.key);
  const auto [from, to] = inode.locks.equal_range(offset);
  // Handle, offset and length must all be those of the lock call; part of a range cannot be
  // released. Zero-length locks may be there several times, and one call removes one of them.
  const auto r = std::find_if(from, to, [&](const LockTable::value_type& l) {
    return l.second.handle == h && l.second.length == length;
  });
  if (r == to) return Fail(kErrorNotLocked);
  if (r->second.osLocked) {
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    // Cut in the same way as in LockFileRange, so that exactly the locked bytes are released.
    fl.l_len = static_cast<off_t>(std::min(length, static_cast<std::uint64_t>(INT64_MAX) - offset));
    // If the system refuses, the entry stays, and the table goes on agreeing with the lock that is
    // still held.
    if (::fcntl(static_cast<int>(h), F_OFD_SETLK, &fl) != 0) return FailErrno();
  }
  inode.locks.erase(r);
  lastError = kErrorSuccess;
  return true;
}

// ---- Temporary files -------------------------------------------------------------------------

UnicodeString GetTempFolder() {
  const char* env = std::getenv("TMPDIR");
  // A TMPDIR that is empty or not an existing folder is passed over for /tmp.
  std::string dir = (env && *env && IsDirectoryPath(env)) ? env : "/tmp";
  return IncludeTrailingPathDelimiter(FromUtf8(dir));
}

// The file is left in place, empty, to reserve its name; the caller opens it by path and removes
// it in the end.
UnicodeString CreateUniqueTempFile(const UnicodeString& folder, const UnicodeString& prefix) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = ToUtf8(IncludeTrailingPathDelimiter(folder));
  if (!IsDirectoryPath(dir)) return Fail(kErrorDirectory), UnicodeString();
  const std::string pfx = ToUtf8(prefix.substr(0, 3));
  // The process id, the time and the counter spread out the starting points, so that processes and
  // repeated calls rarely try the same names. A clash does no harm, it just moves the loop on to
  // the next number.
  const unsigned start = static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(std::time(nullptr)) +
                         counter.fetch_add(1) * 4099u;
  for (unsigned i = 0; i < 0x10000; ++i) {
    // The sequence wraps within 16 bits and passes over 0: FFFF is followed by 1. The loop thus
    // tries each of the 65535 names once before it gives up, and four hex digits with their
    // terminator fit the buffer.
    const unsigned unique = (start + i) & 0xFFFF;
    if (unique == 0) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", unique);
    const std::string name = dir + pfx + hex + ".tmp";
    // O_EXCL claims the name in the same step that finds it free. Mode 0600 keeps the content from
    // other users.
    int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      lastError = kErrorSuccess;
      return FromUtf8(name);
    }
    if (errno != EEXIST) {
      FailPath(name);
      return {};
    }
  }
  Fail(kErrorFileExists);
  return {};
}

// ---- Folders -----------------------------------------------------------------------------------

bool DirectoryExists(const UnicodeString& path) { return IsDirectoryPath(ToUtf8(path)); }

bool CreateDirectory(const UnicodeString& path) {
  const std::string p = ToUtf8(path);
  if (::mkdir(p.c_str(), 0777) != 0) {
    if (errno == EEXIST) return Fail(kErrorAlreadyExists);
    // When a folder is being made, ENOENT speaks of the way to it, so it is a missing path and
    // needs no look at the parent.
    return errno == ENOENT ? Fail(kErrorPathNotFound) : FailErrno();
  }
  lastError = kErrorSuccess;
  return true;
}

bool RemoveDirectory(const UnicodeString& path) {
  const std::string p = ToUtf8(path);
  if (::rmdir(p.c_str()) != 0) {
    // POSIX allows either value for a folder that still has entries.
    if (errno == ENOTEMPTY || errno == EEXIST) return Fail(kErrorDirNotEmpty);
    if (errno == ENOTDIR) {
      // A link to a folder is a folder to Windows, and removing it removes the link.
      if (IsLinkToDirectory(AT_FDCWD, p.c_str()) && ::unlink(p.c_str()) == 0) {
        lastError = kErrorSuccess;
        return true;
      }
      return Fail(kErrorDirectory);
    }
    return FailPath(p);
  }
  lastError = kErrorSuccess;
  return true;
}

char16_t PathDelimiter() { return u'/'; }

// Adds to entries without clearing it, in whatever order the file system gives, so callers that
// need an order must sort. If the folder cannot be opened, entries stays untouched.
bool ListDirectory(const UnicodeString& folder, std::vector<DirEntry>& entries, const UnicodeString& mask) {
  const std::string dir = ToUtf8(folder);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return (errno == ENOENT || errno == ENOTDIR) ? Fail(kErrorPathNotFound) : FailErrno();
  // On Windows "*.*" also takes names without a dot, which the matcher would turn down.
  const std::u16string_view m = mask == u"*.*" ? std::u16string_view(u"*") : std::u16string_view(mask);
  const int dirFd = ::dirfd(d);
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.Name = FromUtf8(name);
    if (!MatchesMask(entry.Name, m)) continue;
    FileInfo info;
    // Looked up relative to the open folder, so it works even if the folder is renamed while it is
    // being listed.
    if (!StatAt(dirFd, e->d_name, info)) continue;  // gone in the meantime
    entry.Attributes = AttributesOf(info, name);
    entry.Size = S_ISDIR(info.mode) ? 0 : info.size;
    entry.CreationTime = info.creation;
    entry.LastAccessTime = info.access;
    entry.LastWriteTime = info.write;
    // The entry's own type is tested first, which saves two more lookups for each ordinary folder.
    // DT_UNKNOWN comes from file systems that do not report a type.
    if (S_ISDIR(info.mode) && (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && IsLinkToDirectory(dirFd, e->d_name)) {
      entry.Attributes |= kAttrReparsePoint;
      entry.ReparseTag = kReparseTagSymlink;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  lastError = kErrorSuccess;
  return true;
}

std::uint64_t GetAvailablePhysicalMemory() {
  // Read with one system call and parsed by hand: the engine asks whenever it makes a
  // temporary table (every SQL result), and a stream with its locale cost more than the
  // statement.
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    std::size_t size = 0;
    for (;;) {
      // One byte of the buffer is held back for the terminator that is set after the loop.
      const ssize_t n = ::read(fd, buffer + size, sizeof buffer - 1 - size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size += static_cast<std::size_t>(n);
      if (size == sizeof buffer - 1) break;
    }
    ::close(fd);
    buffer[size] = '\0';
    static constexpr std::string_view kKey = "MemAvailable:";
    const std::string_view text(buffer, size);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string_view line = text.substr(at, end - at);
      if (line.substr(0, kKey.size()) == kKey) {
        std::size_t i = kKey.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::uint64_t value = 0;
        bool digits = false;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          value = value * 10 + static_cast<std::uint64_t>(line[i] - '0');
          digits = true;
        }
        // The kernel states the figure in units of 1024 bytes: "MemAvailable: 2048 kB" gives
        // 2097152.
        if (digits) return value * 1024;
        break;
      }
      at = end + 1;
    }
  }
  // Reached when the file cannot be read or has no such line. It counts free pages only, without
  // the caches the kernel could give up, and so tends to be lower.
  return static_cast<std::uint64_t>(::sysconf(_SC_AVPHYS_PAGES)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t GetAvailableAddressSpace() {
  // The native builds are 64-bit: their address space is no tighter bound than the memory.
  return UINT64_MAX;
}

UnicodeString GetModuleFileName() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return {};
  // readlink does not terminate what it stores; its result is the length.
  buf.resize(static_cast<size_t>(n));
  return FromUtf8(buf);
}

// Both ids are asked of the system once (per process, per thread) and kept: the logging
// and the locks ask for them all the time. A forked child starts with a new generation,
// so that it asks again instead of reporting its parent's ids.
namespace {

std::atomic<std::uint32_t> cachedProcessId{0};
std::atomic<unsigned> forkGeneration{0};

// Runs in the child only, as it is registered in the third place. Changing the generation makes
// the copied thread-local id stale, which could not be done through the process id alone.
void ForgetIdsAfterFork() {
  cachedProcessId.store(0, std::memory_order_relaxed);
  forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

void WatchForks() {
  // The static initialiser registers the handler once, however many threads arrive here together.
  static const int registered = ::pthread_atfork(nullptr, nullptr, ForgetIdsAfterFork);
  (void)registered;
}

}  // namespace

std::uint32_t GetCurrentProcessId() {
  std::uint32_t id = cachedProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    // The handler is in place before the id is cached, so no fork can carry a cached id into a
    // child that would not forget it. Threads that race here store the same value, which is why
    // relaxed order is enough.
    WatchForks();
    id = static_cast<std::uint32_t>(::getpid());
    cachedProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

std::uint32_t GetCurrentThreadId() {
  thread_local std::uint32_t id = 0;
  thread_local unsigned generation = 0;
  const unsigned now = forkGeneration.load(std::memory_order_relaxed);
  if (id == 0 || generation != now) {
    WatchForks();
    id = static_cast<std::uint32_t>(::gettid());
    generation = now;
  }
  return id;
}

// ---- Clocks ----------------------------------------------------------------------------------

namespace {

void InitTimeZone() {
  static std::once_flag once;
  // localtime_r need not read the time zone settings by itself, so they are loaded once before its
  // first use.
  std::call_once(once, [] { ::tzset(); });
}

SystemTime FromTm(const std::tm& tm, long nsec) {
  SystemTime st;
  st.Year = static_cast<Word>(tm.tm_year + 1900);
  st.Month = static_cast<Word>(tm.tm_mon + 1);
  st.DayOfWeek = static_cast<Word>(tm.tm_wday);
  st.Day = static_cast<Word>(tm.tm_mday);
  st.Hour = static_cast<Word>(tm.tm_hour);
  st.Minute = static_cast<Word>(tm.tm_min);
  st.Second = static_cast<Word>(tm.tm_sec);
  st.Milliseconds = static_cast<Word>(nsec / 1000000);
  return st;
}

// Whole seconds of a FILETIME as Unix time, rounded down.
std::int64_t FileTimeSeconds(std::uint64_t ft) {
  // The subtraction wraps for times before 1970, and the cast turns the result into a negative
  // number.
  const std::int64_t ticks = static_cast<std::int64_t>(ft - kUnixEpochAsFileTime);
  // Plain division would round towards zero. Here 15000000 ticks give 1 and -15000000 give -2, so
  // the seconds do not jump over a step at the epoch.
  return ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
}

}  // namespace

SystemTime GetUtcTime() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm;
  ::gmtime_r(&ts.tv_sec, &tm);
  return FromTm(tm, ts.tv_nsec);
}

SystemTime GetLocalTime() {
  InitTimeZone();
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm;
  ::localtime_r(&ts.tv_sec, &tm);
  return FromTm(tm, ts.tv_nsec);
}

std::uint64_t GetTickCount64() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// Wraps after 2^32 ms, about 49.7 days. Unsigned subtraction of two readings still gives the right
// span if it is shorter than that.
std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(GetTickCount64()); }

std::uint64_t FileTimeToLocalFileTime(std::uint64_t utc) {
  InitTimeZone();
  const time_t secs = static_cast<time_t>(FileTimeSeconds(utc));
  std::tm tm;
  if (!::localtime_r(&secs, &tm)) return utc;
  // The offset is the one in force at that very time, summer time included. One hour east adds
  // 36000000000 ticks; a negative offset wraps in the cast, and the unsigned addition then
  // subtracts. Fractions of a second are kept.
  return utc + static_cast<std::uint64_t>(static_cast<std::int64_t>(tm.tm_gmtoff) * 10000000LL);
}

std::uint64_t LocalFileTimeToFileTime(std::uint64_t local) {
  InitTimeZone();
  const time_t localSecs = static_cast<time_t>(FileTimeSeconds(local));
  std::tm tm;
  // gmtime_r merely splits the local value into calendar fields without shifting it. mktime then
  // reads these fields as local time, so the difference between the two is the offset: at two
  // hours east, 12:00 comes back as 10:00 and 7200 seconds are taken off.
  if (!::gmtime_r(&localSecs, &tm)) return local;
  // Leaves it to the library to find out whether summer time applies on that date.
  tm.tm_isdst = -1;
  const time_t utcSecs = ::mktime(&tm);
  if (utcSecs == static_cast<time_t>(-1)) return local;
  return local - static_cast<std::uint64_t>(static_cast<std::int64_t>(localSecs - utcSecs) * 10000000LL);
}

int GetTimeZoneBias() {
  InitTimeZone();
  const time_t now = std::time(nullptr);
  std::tm tm;
  ::localtime_r(&now, &tm);
  // The sign is that of Windows: the minutes to add to local time to reach UTC, so one hour east
  // gives -60. Summer time is included while it is in force.
  return static_cast<int>(-tm.tm_gmtoff / 60);
}

// ---- Code pages and locale ---------------------------------------------------------------

namespace {

// 0x80..0x9F of code page 1252. The five bytes it leaves undefined map to the C1 control
// characters of the same value, as the system's conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr Cardinal kCpLatin1 = 28591;
constexpr Cardinal kCpUtf8 = 65001;

Cardinal EffectiveCodePage(Cardinal codePage) {
  // Any other number, 0 included, is handled as 1252.
  return (codePage == kCpLatin1 || codePage == kCpUtf8) ? codePage : 1252;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One code point of s at i, advancing i; unpaired surrogates stand for themselves.
char32_t NextCodePoint(std::u16string_view s, size_t& i) {
  char32_t c = s[i++];
  // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600, and i moves on by two. The caller
  // must make sure that i is within the text.
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  return c;
}

char32_t FoldCase(char32_t c) {
  // Covers ASCII and the Latin-1 capitals, which lie 32 below their small letters; 0xD7 in their
  // midst is the multiplication sign. Letters of other scripts come back unchanged, so CompareText
  // tells their cases apart even where MapCase would map them.
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c == 0x178) return 0xFF;
  return c;
}

locale_t Utf8Locale() {
  // A locale object of its own keeps the mapping independent of what the process has set. It may
  // be null where the system lacks this locale, and MapCase then makes do with Latin-1.
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

UnicodeString MapCase(std::u16string_view s, bool upper) {
  UnicodeString out(s);
  locale_t loc = Utf8Locale();
  for (char16_t& c : out) {
    // Plain ASCII maps the same in every case table we use; names and SQL words are
    // mostly that, and the engine maps them all the time.
    if (c < 0x80) {
      if (upper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      if (!upper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      continue;
    }
    if (IsSurrogate(c)) continue;
    wint_t m;
    if (loc) {
      m = upper ? ::towupper_l(c, loc) : ::towlower_l(c, loc);
    } else if (upper) {
      m = (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ? c - 32 : (c == 0xFF ? 0x178 : c);
    } else {
      m = FoldCase(c);
    }
    // Each unit is replaced in place, so the length stays the same. A result that does not fit one
    // unit is dropped and the character stays as it was.
    if (m <= 0xFFFF && !IsSurrogate(m)) c = static_cast<char16_t>(m);
  }
  return out;
}

}  // namespace

Cardinal GetAnsiCodePage() { return 1252; }

UnicodeString AnsiToWide(const AnsiString& s, Cardinal codePage) {
  const Cardinal cp = EffectiveCodePage(codePage);
  if (cp == kCpUtf8) return FromUtf8(s);
  UnicodeString out;
  out.reserve(s.size());
  for (char ch : s) {
    // char may be signed, and a byte such as 0x80 would then give a negative index. As 0x80 it
    // picks the first entry, U+20AC; bytes from 0xA0 on equal their code points.
    const auto b = static_cast<unsigned char>(ch);
    out += (cp == 1252 && b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

AnsiString WideToAnsi(const UnicodeString& s, Cardinal codePage) {
  const Cardinal cp = EffectiveCodePage(codePage);
  if (cp == kCpUtf8) return ToUtf8(s);
  // Unit by unit, as the system does: a surrogate pair becomes "??".
  AnsiString out;
  out.reserve(s.size());
  for (const char16_t c : s) {
    char b = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || (cp == kCpLatin1 && c <= 0xFF)) {
      b = static_cast<char>(c);
    } else if (cp == 1252) {
      // Searches the table backwards: U+20AC is found at k = 0 and becomes 0x80. What is not found
      // keeps the question mark.
      for (int k = 0; k < 32; ++k)
        if (kCp1252High[k] == c) b = static_cast<char>(0x80 + k);
    }
    out += b;
  }
  return out;
}

int CompareText(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  // Equal units are equal characters either way: the comparison starts where the texts
  // first differ (at the start of a surrogate pair that differs in its second half).
  size_t i = 0;
  const size_t common = std::min(a.size(), b.size());
  while (i < common && a[i] == b[i]) ++i;
  // If the units before the difference are the first half of a pair, both texts step back so that
  // the pair is decoded whole.
  if (i > 0 && i < common && a[i - 1] >= 0xD800 && a[i - 1] <= 0xDBFF) --i;
  size_t j = i;
  while (i < a.size() && j < b.size()) {
    char32_t ca = NextCodePoint(a, i), cb = NextCodePoint(b, j);
    if (ignoreCase) {
      ca = FoldCase(ca);
      cb = FoldCase(cb);
    }
    // Order goes by code point, not by unit: U+1F600 sorts after U+FF5E, although its first unit
    // D83D is the smaller one.
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Everything up to the end of the shorter text was equal, so the longer one is greater: "ab"
  // sorts before "abc".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int CompareStringLocale(Cardinal /*locale*/, Cardinal flags, std::u16string_view a, std::u16string_view b) {
  constexpr Cardinal kNormIgnoreCase = 0x0001;
  const int r = CompareText(a, b, (flags & kNormIgnoreCase) != 0);
  // Windows numbers the outcomes 1 for less, 2 for equal and 3 for greater, so 0 stays free to
  // mean failure there. The locale plays no part in the order.
  return r < 0 ? 1 : (r == 0 ? 2 : 3);
}

UnicodeString UpperCase(std::u16string_view s) { return MapCase(s, true); }
UnicodeString LowerCase(std::u16string_view s) { return MapCase(s, false); }

Cardinal GetUserDefaultLocale() { return 0x0409; }

// Leaves the caller's settings as they are.
void GetLocaleFormatSettings(TFormatSettings&) {}

// The system locks whole pages and may refuse when the process is over its limit, so callers must
// be ready for false. An empty range gives false as well.
bool LockMemory(const void* p, std::size_t n) { return n != 0 && ::mlock(p, n) == 0; }

std::uint32_t SystemColorRGB(int index) {
  // The classic defaults, in the platform's order of system colours.
  static const std::uint32_t kDefaults[] = {
      0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF,
      0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xF0F0F0, 0x808080, 0x808080, 0x000000, 0xC8D0D4,
      0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF, 0x000000, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF9933,
      0xF0F0F0};
  // 0 is also a value in the table, so a caller cannot tell an unknown index by the result.
  if (index < 0 || index >= static_cast<int>(sizeof kDefaults / sizeof kDefaults[0])) return 0;
  return kDefaults[index];
}
// Page locks do not nest: one call releases a page however often it was locked, including for a
// neighbouring buffer on the same page.
void UnlockMemory(const void* p, std::size_t n) {
  if (n != 0) ::munlock(p, n);
}

}  // namespace fw::os
