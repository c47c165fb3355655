// Database files for tests: a fault-injecting file layer beneath the disk engine (writes
// that fail, silently stop or store only part of their bytes after the N-th, a handle that
// dies, locks that report an access error) that records the order of writes and flushes,
// a per-test folder, and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbengine/storage/CrvDatabaseFile.h"
#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"

namespace crv::testing {

using fw::os::testing::TempDir;

// A database file whose writes (and size changes, which reach the disk as well) can be
// cut: after AllowedWrites of them every further one fails (Mode::Fail, a write error), is
// dropped while reporting success (Mode::Stop: the process believes it wrote, the disk
// never saw it, as after a power cut), or stores only the first half of its bytes and
// says so without an error (Mode::Partial, a write onto a full disk; size changes then
// go through). Counts every write that reached the disk, and logs in order what reached
// the platform: 'W' a write (whole or partial), 'S' a size change, 'F' a flush.
class TFaultFile : public TCrvDatabaseFile {
 public:
  enum class Mode { None, Fail, Stop, Partial };

  Mode CutMode = Mode::None;
  int AllowedWrites = 0;
  // Only the first write past those allowed is cut (with its retry at the same place, which
  // the file makes at once), the later ones go through: a disk full for the write that
  // needed room that still takes writes in place.
  bool Once = false;
  // With 0 or more: a disk with no room left, that takes writes within the first RoomUpTo
  // bytes (space the file already has) and refuses any that reaches past them, whatever
  // size the file was given since (size changes go through: a file grown leaves a hole).
  Int64 RoomUpTo = -1;
  int Writes = 0;     // writes and size changes that reached the disk
  int Refused = 0;    // writes failed or dropped
  int ReopenCount = 0;
  // The next size query through the current handle fails, as on a dropped network link.
  bool KillHandle = false;
  // Lock calls fail with this error (0: the platform's own answer).
  Cardinal LockError = 0;
  // Reads fail (the platform's read call reports an error).
  bool FailReads = false;
  // Lock and unlock calls that reached the platform.
  int Locks = 0;
  int Unlocks = 0;
  // Flushes fail (the platform's flush reports an error).
  bool FailFlushes = false;
  std::string Log;

 protected:
  // place: a write's position, or -1 - size for a size change.
  bool Cut(Int64 place) {
    const bool retry = onceRetry_ && place == oncePlace_;
    onceRetry_ = false;
    if (CutMode == Mode::None || Writes < AllowedWrites || (Once && Refused > 0 && !retry)) {
      ++Writes;
      return false;
    }
    onceRetry_ = Once && Refused == 0;
    oncePlace_ = place;
    ++Refused;
    return true;
  }
  Int64 OsWriteAt(fw::os::FileHandle h, Int64 position, const void* buffer, Int32 count) override {
    if (RoomUpTo >= 0 && position + count > RoomUpTo) {
      ++Refused;
      fw::os::SetLastOsError(fw::os::kErrorDiskFull);
      return -1;
    }
    if (Cut(position)) {
      if (CutMode == Mode::Stop) return count;
      if (CutMode == Mode::Partial) {
        Log += 'W';
        return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count / 2);
      }
      fw::os::SetLastOsError(fw::os::kErrorWriteFault);
      return -1;
    }
    Log += 'W';
    return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
  }
  bool OsSetSize(fw::os::FileHandle h, Int64 size) override {
    if (CutMode != Mode::Partial && Cut(-1 - size)) {
      if (CutMode == Mode::Stop) return true;
      fw::os::SetLastOsError(fw::os::kErrorWriteFault);
      return false;
    }
    Log += 'S';
    return TCrvDatabaseFile::OsSetSize(h, size);
  }
  bool OsFlush(fw::os::FileHandle h) override {
    if (FailFlushes) {
      fw::os::SetLastOsError(fw::os::kErrorWriteFault);
      return false;
    }
    Log += 'F';
    return TCrvDatabaseFile::OsFlush(h);
  }
  Int64 OsReadAt(fw::os::FileHandle h, Int64 position, void* buffer, Int32 count) override {
    if (FailReads) {
      fw::os::SetLastOsError(fw::os::kErrorReadFault);
      return -1;
    }
    return TCrvDatabaseFile::OsReadAt(h, position, buffer, count);
  }
  Int64 OsGetSize(fw::os::FileHandle h) override {
    if (KillHandle) {
      KillHandle = false;
      fw::os::SetLastOsError(fw::os::kErrorNetnameDeleted);
      return -1;
    }
    return TCrvDatabaseFile::OsGetSize(h);
  }
  fw::os::FileHandle OsOpen(const UnicodeString& name, Cardinal access, Cardinal share,
                            fw::os::Disposition disposition) override {
    ++ReopenCount;
    return TCrvDatabaseFile::OsOpen(name, access, share, disposition);
  }
  bool OsLock(fw::os::FileHandle h, Int64 position, Int32 count) override {
    ++Locks;
    if (LockError != 0) {
      fw::os::SetLastOsError(LockError);
      return false;
    }
    return TCrvDatabaseFile::OsLock(h, position, count);
  }
  bool OsUnlock(fw::os::FileHandle h, Int64 position, Int32 count) override {
    ++Unlocks;
    if (LockError != 0) {
      fw::os::SetLastOsError(LockError);
      return false;
    }
    return TCrvDatabaseFile::OsUnlock(h, position, count);
  }
  void OsSleep(Cardinal) override {}

 private:
  // With Once: the write cut, whose retry is cut too.
  bool onceRetry_ = false;
  Int64 oncePlace_ = 0;
};

inline std::vector<Byte> ReadFileBytes(const UnicodeString& path) {
  std::vector<Byte> bytes;
  const fw::os::FileHandle h =
      fw::os::FileCreate(path, fw::os::kGenericRead, fw::os::kShareRead | fw::os::kShareWrite,
                         fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile) {
    ADD_FAILURE() << "cannot read the file, error " << fw::os::GetLastOsError();
    return bytes;
  }
  const Int64 size = fw::os::FileGetSize(h);
  bytes.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  if (!bytes.empty()) fw::os::FileReadAt(h, 0, bytes.data(), static_cast<Int64>(bytes.size()));
  fw::os::FileClose(h);
  return bytes;
}

inline void WriteFileBytes(const UnicodeString& path, const std::vector<Byte>& bytes) {
  fw::os::SetFileAttributes(path, fw::os::kAttrNormal);
  const fw::os::FileHandle h = fw::os::FileCreate(path, fw::os::kGenericRead | fw::os::kGenericWrite, 0,
                                                  fw::os::Disposition::CreateAlways);
  if (h == fw::os::kInvalidFile) return;
  if (!bytes.empty()) fw::os::FileWriteAt(h, 0, bytes.data(), static_cast<Int64>(bytes.size()));
  fw::os::FileClose(h);
}

}  // namespace crv::testing
