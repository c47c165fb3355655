/*
 * Serves one operating-system file through a single handle and wraps each system call in state
 * checks, a retry and error reporting. Operations on an open file first check IsOpen and then call
 * an Os wrapper; when that fails, Reconnect tests the handle, reopens the file if the handle no
 * longer answers, and the call is made again. FileName, AccessMode, ShareMode and
 * FlagsAndAttributes must therefore stay as they were when the file was opened, because the reopen
 * uses them. knownSize_ caches the file size and goes back to -1 when it may no longer be right. A
 * lasting failure becomes an ECrvException, except in Seek, ReadBuffer and the lock calls, which
 * return false.
 */
#include "dbengine/storage/CrvDatabaseFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "framework/rtl/Threads.h"

namespace crv {

namespace os = fw::os;

namespace {

// One flag for the whole process, shared by all file objects; atomic so that threads can set and
// read it without a data race. Here only LockOrUnlock consults it.
std::atomic<bool> designMode{false};

UnicodeString SysText(Cardinal code) { return os::SysErrorMessage(code); }

}  // namespace

bool GetCrvDesignMode() { return designMode.load(); }
void SetCrvDesignMode(bool on) { designMode.store(on); }

TCrvDatabaseFile::TCrvDatabaseFile() = default;

TCrvDatabaseFile::~TCrvDatabaseFile() {
  // Tests the handle rather than IsOpen, since the two can differ after a failed reopen. In a
  // destructor the virtual call runs this class's own OsClose, not an override in a derived class.
  // A failed close is ignored here, as a destructor must not throw.
  if (Handle != os::kInvalidFile) OsClose(Handle);
}

// ---- System calls ----------------------------------------------------------------------------

os::FileHandle TCrvDatabaseFile::OsOpen(const UnicodeString& name, Cardinal access, Cardinal share,
                                        os::Disposition disposition) {
  // The flags come from the field, not from a parameter, so a change to FlagsAndAttributes takes
  // effect at the next open or reopen and not on the current handle.
  return os::FileCreate(name, access, share, disposition, FlagsAndAttributes);
}
bool TCrvDatabaseFile::OsClose(os::FileHandle h) { return os::FileClose(h); }
Int64 TCrvDatabaseFile::OsReadAt(os::FileHandle h, Int64 position, void* buffer, Int32 count) {
  return os::FileReadAt(h, position, buffer, count);
}
Int64 TCrvDatabaseFile::OsWriteAt(os::FileHandle h, Int64 position, const void* buffer, Int32 count) {
  return os::FileWriteAt(h, position, buffer, count);
}
Int64 TCrvDatabaseFile::OsSeek(os::FileHandle h, Int64 position, int origin) {
  return os::FileSeek(h, position, origin);
}
Int64 TCrvDatabaseFile::OsGetSize(os::FileHandle h) { return os::FileGetSize(h); }
bool TCrvDatabaseFile::OsSetSize(os::FileHandle h, Int64 size) { return os::FileSetSize(h, size); }
bool TCrvDatabaseFile::OsFlush(os::FileHandle h) { return os::FileFlush(h); }
bool TCrvDatabaseFile::OsLock(os::FileHandle h, Int64 position, Int32 count) {
  return os::LockFileRange(h, static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(count));
}
bool TCrvDatabaseFile::OsUnlock(os::FileHandle h, Int64 position, Int32 count) {
  return os::UnlockFileRange(h, static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(count));
}
void TCrvDatabaseFile::OsSleep(Cardinal milliseconds) { fw::TThread::Sleep(milliseconds); }

// ---- Open and close --------------------------------------------------------------------------

void TCrvDatabaseFile::CheckOpened(const char16_t* operation) const {
  // IsOpen says that the object was opened, not that the handle is valid. After a failed Reconnect
  // the handle is invalid while IsOpen stays true, so the next operation passes this check, fails
  // in its system call and gets another chance to reopen.
  if (!IsOpen)
    throw ECrvException(30376, u"Cannot perform this operation (%s) on a closed file", {operation});
}

void TCrvDatabaseFile::CheckClosed(const char16_t* operation) const {
  if (IsOpen)
    throw ECrvException(30377, u"Cannot perform this operation (%s) on a opened file", {operation});
}

namespace {

Cardinal DesiredAccess(Byte accessMode) {
  switch (accessMode) {
    case kCrvAccessRead:
      return os::kGenericRead;
    case kCrvAccessReadWrite:
      return os::kGenericRead | os::kGenericWrite;
    default:
      throw ECrvException(30366, u"Unknown Access mode: '%d'", {static_cast<int>(accessMode)});
  }
}

Cardinal ShareFlags(Byte shareMode) {
  switch (shareMode) {
    case kCrvShareExclusive:
      // No share flag at all: while this handle is open, the system refuses other opens of the
      // file.
      return 0;
    case kCrvShareReadWrite:
      return os::kShareRead | os::kShareWrite;
    case kCrvShareRead:
      return os::kShareRead;
    default:
      throw ECrvException(30367, u"Unknown Share mode: '%d'", {static_cast<int>(shareMode)});
  }
}

}  // namespace

void TCrvDatabaseFile::CreateFile(const UnicodeString& name) {
  CheckClosed(u"CreateFile");
  // Blank means empty or made of spaces only: for three spaces the search finds no other character
  // and returns npos. A name holding a tab passes this test.
  if (name.find_first_not_of(u' ') == UnicodeString::npos)
    throw ECrvException(30374, u"Cannot create file with blank FileName");
  if (os::FileExists(name)) {
    // The system attribute alone: clears a read-only attribute, so that the file can go.
    os::SetFileAttributes(name, os::kAttrSystem);
    // The result is not checked: if the old file stays, CreateAlways below either replaces it or
    // fails, and that failure is raised as 30361.
    os::DeleteFile(name);
  }
  FileName = name;
  // The modes are stored, not just passed on, because Reconnect later reopens the new file with
  // them.
  AccessMode = kCrvAccessReadWrite;
  ShareMode = kCrvShareExclusive;
  Handle = OsOpen(name, DesiredAccess(AccessMode), ShareFlags(ShareMode), os::Disposition::CreateAlways);
  if (Handle == os::kInvalidFile) {
    // Taken at once, before another system call can overwrite the last OS error.
    const Cardinal code = os::GetLastOsError();
    throw ECrvException(30361, u"Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {name, static_cast<long long>(code), SysText(code)});
  }
  // A size cached for a file this object had open earlier must not carry over to the new one.
  knownSize_ = -1;
  IsOpen = true;
}

void TCrvDatabaseFile::Open(const UnicodeString& name, Byte accessMode, Byte shareMode) {
  // Both modes are translated before any field changes, so an unknown mode raises with the stored
  // name and modes untouched. A failed system open, by contrast, leaves the new name and modes
  // stored, with IsOpen still false.
  const Cardinal access = DesiredAccess(accessMode);
  const Cardinal share = ShareFlags(shareMode);
  FileName = name;
  AccessMode = accessMode;
  ShareMode = shareMode;
  Handle = OsOpen(name, access, share, os::Disposition::OpenExisting);
  if (Handle == os::kInvalidFile) {
    const Cardinal code = os::GetLastOsError();
    throw ECrvException(30364, u"Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                        {name, static_cast<long long>(code), SysText(code)});
  }
  knownSize_ = -1;
  IsOpen = true;
}

void TCrvDatabaseFile::OpenFile(const UnicodeString& name, Byte accessMode, Byte shareMode) {
  CheckClosed(u"OpenFile");
  Open(name, accessMode, shareMode);
}

void TCrvDatabaseFile::CloseFile() {
  CheckOpened(u"CloseFile");
  // Closing is not retried through Reconnect, which could open the file again. The fields are
  // reset only after success, so a refused close leaves the object open.
  if (!OsClose(Handle)) {
    const Cardinal code = os::GetLastOsError();
    throw ECrvException(30365, u"Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                        {FileName, static_cast<long long>(code), SysText(code)});
  }
  Handle = os::kInvalidFile;
  IsOpen = false;
  knownSize_ = -1;
}

void TCrvDatabaseFile::AcquireHandle() {
  // The count goes up only after OpenFile has succeeded, so a caller that gets an exception owes
  // no ReleaseHandle. Nested use runs 1, 2, 1, 0, and the file is closed at 0.
  if (UseCount == 0 && !IsOpen) OpenFile(FileName, AccessMode, ShareMode);
  ++UseCount;
}

void TCrvDatabaseFile::ReleaseHandle() {
  // A release without a matching acquire is ignored, which keeps UseCount from going below zero.
  if (UseCount < 1) return;
  if (--UseCount == 0 && IsOpen) CloseFile();
}

bool TCrvDatabaseFile::Reconnect() {
  // Asking for the size is the probe because it changes neither the file nor its pointer. A handle
  // that answers is kept, so true can also mean that nothing was reopened and the caller simply
  // tries again on the same handle.
  if (Handle != os::kInvalidFile && OsGetSize(Handle) >= 0) return true;
  const Cardinal failure = os::GetLastOsError();
  // While the handle is closed another process may change the file, so the cached size is dropped
  // before the reopen.
  knownSize_ = -1;
  if (Handle != os::kInvalidFile) OsClose(Handle);
  Handle = os::kInvalidFile;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The pause comes before the second and third attempts only: a first attempt that succeeds
    // costs no wait, and three failures cost two pauses, 2000 ms in all.
    if (attempt > 0) OsSleep(1000);
    // OpenExisting is used even for a file made by CreateFile; CreateAlways here would empty it.
    Handle = OsOpen(FileName, DesiredAccess(AccessMode), ShareFlags(ShareMode), os::Disposition::OpenExisting);
    if (Handle != os::kInvalidFile) break;
  }
  const bool ok = Handle != os::kInvalidFile;
  // The caller reports the error of its own call, not of the reopen attempts.
  if (!ok) os::SetLastOsError(failure);
  return ok;
}

// ---- Positions and size ----------------------------------------------------------------------

bool TCrvDatabaseFile::Seek(Int64 position) {
  CheckOpened(u"Seek");
  Int64 at = OsSeek(Handle, position, 0);
  if (at < 0 && Reconnect()) at = OsSeek(Handle, position, 0);
  return at == position;
}

Int64 TCrvDatabaseFile::SizeForMessage() {
  // The last OS error is saved and put back around the query, so that building a message does not
  // disturb it. The query calls the wrapper directly, not GetSize, so it cannot reconnect or raise
  // a second exception; an unknown size shows as -1.
  const Cardinal code = os::GetLastOsError();
  const Int64 size = Handle == os::kInvalidFile ? -1 : OsGetSize(Handle);
  os::SetLastOsError(code);
  return size;
}

Int64 TCrvDatabaseFile::PositionForMessage() {
  const Cardinal code = os::GetLastOsError();
  // Origin 1 with distance 0 moves nothing and returns the current position.
  const Int64 at = Handle == os::kInvalidFile ? -1 : OsSeek(Handle, 0, 1);
  os::SetLastOsError(code);
  return at;
}

void TCrvDatabaseFile::SeekChecked(Int32 nativeCode, Int64 position) {
  if (Seek(position)) return;
  // A caller passes its own error number to have the failure reported under it; 0 selects 30372.
  throw ECrvException(nativeCode == 0 ? 30372 : nativeCode,
                      u"Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                      {position, FileName, PositionForMessage(), SizeForMessage()});
}

void TCrvDatabaseFile::SetPosition(Int64 position) {
  CheckOpened(u"SetPosition");
  SeekChecked(0, position);
}

Int64 TCrvDatabaseFile::GetPosition() {
  CheckOpened(u"GetPosition");
  Int64 at = OsSeek(Handle, 0, 1);
  if (at < 0 && Reconnect()) at = OsSeek(Handle, 0, 1);
  if (at < 0) {
    const Cardinal code = os::GetLastOsError();
    throw ECrvException(30373, u"Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s",
                        {FileName, static_cast<long long>(code), SysText(code)});
  }
  return at;
}

Int64 TCrvDatabaseFile::GetSize() {
  CheckOpened(u"GetSize");
  Int64 size = OsGetSize(Handle);
  if (size < 0 && Reconnect()) size = OsGetSize(Handle);
  if (size < 0) {
    const Cardinal code = os::GetLastOsError();
    throw ECrvException(30371, u"Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FileName, static_cast<long long>(code), SysText(code)});
  }
  // Each successful query also refreshes the cache that KnownSize answers from.
  knownSize_ = size;
  return size;
}

Int64 TCrvDatabaseFile::KnownSize() {
  CheckOpened(u"GetSize");
  return knownSize_ >= 0 ? knownSize_ : GetSize();
}

void TCrvDatabaseFile::SetSize(Int64 size) {
  CheckOpened(u"SetSize");
  // Forgotten before the attempt, so that a failed or partly done change makes the next KnownSize
  // ask the system.
  knownSize_ = -1;
  bool ok = size >= 0 && OsSetSize(Handle, size);
  if (!ok && size >= 0 && Reconnect()) ok = OsSetSize(Handle, size);
  if (!ok) {
    // A negative size is refused without a system call, so the last OS error would say nothing
    // about it and a fitting code is supplied instead.
    const Cardinal code = size < 0 ? Cardinal{os::kErrorNegativeSeek} : os::GetLastOsError();
    throw ECrvException(30370, u"Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                        {FileName, size, static_cast<long long>(code), SysText(code)});
  }
  knownSize_ = size;
  // The file pointer ends at the new end, as setting the end of the file there leaves it.
  OsSeek(Handle, size, 0);
}

// ---- Reads and writes ------------------------------------------------------------------------

bool TCrvDatabaseFile::ReadBuffer(void* buffer, Int64 position, Int32 count, Int32* bytesRead) {
  CheckOpened(u"ReadBuffer");
  // Cleared first, so that the count reads 0 on each path that returns false.
  if (bytesRead) *bytesRead = 0;
  if (count < 0 || position < 0) {
    // Set by hand because no system call was made; ReadBufferChecked takes its error code from
    // here.
    os::SetLastOsError(os::kErrorInvalidParameter);
    return false;
  }
  Int64 done = OsReadAt(Handle, position, buffer, count);
  if (done < 0 && Reconnect()) done = OsReadAt(Handle, position, buffer, count);
  // Only a negative result is a failure. A read of 100 bytes that starts 40 bytes before the end
  // of the file returns true with bytesRead 40, so callers that need all the bytes must compare
  // the counts.
  if (done < 0) return false;
  if (bytesRead) *bytesRead = static_cast<Int32>(done);
  return true;
}

Int32 TCrvDatabaseFile::ReadBufferChecked(void* buffer, Int32 nativeCode, Int64 position, Int32 count) {
  Int32 done = 0;
  for (int round = 0; round < 2; ++round) {
    // ReadBuffer already retries once by itself, so two calls in each of two rounds make at most
    // eight system reads before the exception. Each call resets done, so the count returned
    // belongs to the read that succeeded.
    if (ReadBuffer(buffer, position, count, &done) || ReadBuffer(buffer, position, count, &done)) return done;
    if (round == 0 && !Reconnect()) break;
  }
  const Cardinal code = os::GetLastOsError();
  throw ECrvException(nativeCode,
                      u"Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                      u"ErrorCode:%d. ErrorMessage: %s",
                      {FileName, position, count, PositionForMessage(), SizeForMessage(), static_cast<long long>(code),
                       SysText(code)});
}

void TCrvDatabaseFile::WriteBuffer(const void* buffer, Int32 nativeCode, Int64 position, Int32 count) {
  CheckOpened(u"WriteBuffer");
  if (position < 0) SeekChecked(nativeCode, position);
  if (count < 0) count = 0;
  // A write that stops short (a full disk) is a failure as much as one that fails.
  Int64 done = OsWriteAt(Handle, position, buffer, count);
  // The whole block is written again from its start, not just the missing tail; the position is
  // explicit, so the repeat covers the same bytes.
  if (done != count && Reconnect()) done = OsWriteAt(Handle, position, buffer, count);
  if (done == count) {
    // With a known size of 4096, writing 512 bytes at 4000 makes it 4512, and writing them at 0
    // leaves 4096. An unknown size stays unknown, which includes the case where Reconnect has just
    // reopened the file. A write of no bytes does not extend a file, hence the test of count.
    if (knownSize_ >= 0 && count > 0) knownSize_ = std::max(knownSize_, position + count);
    return;
  }
  // Part of it may have reached the file, beyond its end too.
  knownSize_ = -1;
  // A short write is not a failed call and may set no OS error, so it is reported as a full disk.
  const Cardinal code = done >= 0 ? Cardinal{os::kErrorDiskFull} : os::GetLastOsError();
  throw ECrvException(nativeCode,
                      u"Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                      u"ErrorCode:%d. ErrorMessage: %s",
                      {FileName, position, count, PositionForMessage(), SizeForMessage(), static_cast<long long>(code),
                       SysText(code)});
}

void TCrvDatabaseFile::FlushFileBuffers() {
  CheckOpened(u"FlushFileBuffers");
  bool ok = OsFlush(Handle);
  if (!ok && Reconnect()) ok = OsFlush(Handle);
  if (!ok) {
    const Cardinal code = os::GetLastOsError();
    throw ECrvException(30379, u"Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FileName, static_cast<long long>(code), SysText(code)});
  }
}

// ---- Locks -----------------------------------------------------------------------------------

bool TCrvDatabaseFile::IsConnectionError(Cardinal code) const {
  // Separates errors of the handle, device or network from a plain lock conflict. A code added
  // here makes LockOrUnlock turn locking off for this object, so a code that means the range is
  // held by another handle must stay out.
  switch (code) {
    case os::kErrorAccessDenied:
    case os::kErrorInvalidHandle:
    case os::kErrorWriteFault:
    case os::kErrorReadFault:
    case os::kErrorGenFailure:
    case os::kErrorBadNetpath:
    case os::kErrorAdapHdwErr:
    case os::kErrorUnexpNetErr:
    case os::kErrorNetnameDeleted:
    case os::kErrorNetworkAccessDenied:
    case os::kErrorBadNetName:
      return true;
    default:
      return false;
  }
}

// A conflict takes two tries: the first fails, Reconnect finds the handle still answering, and the
// second failure returns false. A connection error returns true in the first round, without a
// retry. True therefore means that the caller may go on, not that the range is certainly locked.
bool TCrvDatabaseFile::LockOrUnlock(bool lock, Int32 count, Int64 position) {
  for (int round = 0; round < 2; ++round) {
    if (lock ? OsLock(Handle, position, count) : OsUnlock(Handle, position, count)) return true;
    const Cardinal code = os::GetLastOsError();
    // The flag sticks: once it is set, a later failing call skips the classification and reports
    // success whatever its code. The system call is still tried first each time.
    if (!LockingUnavailable) LockingUnavailable = IsConnectionError(code);
    bool result = LockingUnavailable;
    // Applies to unlocking only and leaves LockingUnavailable alone, so in design mode a lock
    // conflict is still reported.
    if (!lock && GetCrvDesignMode()) result = true;
    if (result || round == 1) return result;
    if (!Reconnect()) return false;
    LockingUnavailable = false;
  }
  return false;
}

bool TCrvDatabaseFile::LockByte(Int32 count, Int64 position) {
  CheckOpened(u"LockByte");
  return LockOrUnlock(true, count, position);
}

bool TCrvDatabaseFile::UnlockByte(Int32 count, Int64 position) {
  CheckOpened(u"UnlockByte");
  return LockOrUnlock(false, count, position);
}

bool TCrvDatabaseFile::IsByteLocked(Int64 position) {
  CheckOpened(u"IsByteLocked");
  // Tests by taking the lock and giving it back at once, so a lock held through this same object
  // counts as locked too. With locking unavailable LockByte returns true and the answer is false.
  if (!LockByte(1, position)) return true;
  UnlockByte(1, position);
  return false;
}

bool TCrvDatabaseFile::IsRegionLocked(Int32 count, Int64 position) {
  CheckOpened(u"IsRegionLocked");
  // Overlap with a lock on any part of the range is enough to make the attempt fail, so true does
  // not mean that the whole range is locked.
  if (!LockByte(count, position)) return true;
  UnlockByte(count, position);
  return false;
}

// ---- Database inside a larger file -----------------------------------------------------------

namespace {

bool IsHeaderAt(const Byte* p, Int64 available) {
  // Signature plus two size bytes: fewer than 18 bytes cannot be judged, and this test keeps the
  // reads below inside the buffer.
  if (available < kCrvDatabaseSignatureSize + 2) return false;
  if (std::memcmp(p, kCrvDatabaseSignature, kCrvDatabaseSignatureSize) != 0) return false;
  // Low byte first, put together from single bytes because a candidate can start at any address.
  // The bytes 76 and 0 give 76, the expected header size.
  const int size = p[16] | p[17] << 8;
  return size == kCrvMainHeaderSize;
}

}  // namespace

// Tries the start of the file first with one small read and scans the whole file only if that
// fails. False covers both a file without a database and a read that failed during the scan;
// offset is 0 then, so callers must look at the result and not at offset.
bool TCrvDatabaseFile::FindDatabaseOffset(Int64& offset) {
  CheckOpened(u"FindDatabaseOffset");
  offset = 0;
  // Uses the wrapper and not GetPosition, which would raise; if the position cannot be had, the
  // search still runs and only the restoring is skipped.
  const Int64 saved = OsSeek(Handle, 0, 1);
  constexpr Int32 kWindow = 10000;
  std::vector<Byte> window(kWindow);
  bool found = false;
  Int32 done = 0;
  if (ReadBuffer(window.data(), 0, kCrvDatabaseSignatureSize + kCrvMainHeaderSize, &done) &&
      IsHeaderAt(window.data(), done)) {
    found = true;
  } else {
    const Int64 size = OsGetSize(Handle);
    // Windows overlap by 18 bytes, the length IsHeaderAt needs, as the step is 10000 - 16 - 2 =
    // 9982. A header at 9982 just fits the first window; one at 9983 is cut off there but lies
    // whole at index 1 of the second. A smaller overlap would miss headers on the seam. A failed
    // size query gives a negative size and no pass at all.
    for (Int64 start = 0; !found && start < size; start += kWindow - kCrvDatabaseSignatureSize - 2) {
      if (!ReadBuffer(window.data(), start, kWindow, &done) || done <= 0) break;
      // Candidates whose signature lies wholly in the bytes read; a header-size field
      // beyond them does not match.
      for (Int64 h = 0; h + kCrvDatabaseSignatureSize <= done; ++h) {
        // The first match in file order wins; the bytes left in the window go along, so that a
        // candidate near its end is not read past the data.
        if (IsHeaderAt(window.data() + h, done - h)) {
          offset = start + h;
          found = true;
          break;
        }
      }
      // A short window reached the end of the file, so there is nothing further to scan.
      if (done < kWindow) break;
    }
  }
  if (saved >= 0) OsSeek(Handle, saved, 0);
  if (!found) offset = 0;
  return found;
}

}  // namespace crv
