// A database file in a folder of its own for one test, with its system files, and page
// managers over it that share it as processes do (each with its own handle, so that byte
// locks of one conflict with those of another exactly as between processes). A file layer
// can be told to refuse the lock or unlock of chosen file positions.
#pragma once

#include <memory>
#include <set>

#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvSystemFiles.h"
#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"

namespace crv::testing {

class TFailingLockFile : public TCrvDatabaseFile {
 public:
  std::set<Int64> FailLock, FailUnlock;

 protected:
  bool OsLock(fw::os::FileHandle h, Int64 position, Int32 count) override {
    if (FailLock.count(position)) {
      fw::os::SetLastOsError(fw::os::kErrorLockViolation);
      return false;
    }
    return TCrvDatabaseFile::OsLock(h, position, count);
  }
  bool OsUnlock(fw::os::FileHandle h, Int64 position, Int32 count) override {
    if (FailUnlock.count(position)) {
      fw::os::SetLastOsError(fw::os::kErrorNotLocked);
      return false;
    }
    return TCrvDatabaseFile::OsUnlock(h, position, count);
  }
};

struct TTestDiskFile {
  static constexpr Word kPageSize = 512;
  static constexpr Int32 kDataSize = kPageSize - 40;

  fw::os::testing::TempDir Dir;
  UnicodeString Path = Dir / u"test.crv";
  TCrvPassword Password;
  Int32 SessionsFileStart = -1;
  Int32 TableListStart = -1;

  // A new file with its system directory, maxConnections session slots and an empty table
  // list, committed and closed (the creation order of a new database).
  explicit TTestDiskFile(Int32 maxConnections, const char* password = "") {
    Password.Password = password;
    Password.CipherID = password[0] ? 1 : 0;
    TCrvDiskPageManager manager;
    manager.CreateDatabase(Path, Password, 8, kPageSize);
    TCrvSystemDirectory directory(&manager);
    directory.CreateDirectory();
    SessionsFileStart = TCrvActiveSessionsFile(&manager).CreateFile(maxConnections);
    directory.AddEntry(kCrvDirectoryActiveSessions, SessionsFileStart);
    TableListStart = TCrvTableListFile(&manager).CreateFile();
    directory.AddEntry(kCrvDirectoryTableList, TableListStart);
    directory.SaveDirectory();
    manager.CommitSessionPages(kCrvSystemSessionID);
    manager.CloseDatabase();
  }

  // A page manager with the file open, as another process would have it.
  std::unique_ptr<TCrvDiskPageManager> Open(bool multiUser = true, TFailingLockFile** layer = nullptr) {
    std::unique_ptr<TCrvDatabaseFile> file;
    if (layer) {
      auto failing = std::make_unique<TFailingLockFile>();
      *layer = failing.get();
      file = std::move(failing);
    }
    auto manager = std::make_unique<TCrvDiskPageManager>(std::move(file));
    bool multi = multiUser, needsRepair = false, readOnly = false;
    manager->OpenDatabase(Path, Password, multi, false, needsRepair, readOnly);
    manager->MultiUser = multi;
    // Waits that cannot succeed end at once.
    manager->LockRetryCount = 3;
    manager->LockRetryPause = 1;
    return manager;
  }
};

}  // namespace crv::testing
