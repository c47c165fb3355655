#include "dbengine/sql/CrvRepair.h"

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace crv {

namespace {

TCrvRepairFileOps OsFileOps() {
  TCrvRepairFileOps ops;
  ops.DeleteFile = [](const UnicodeString& path) { return fw::os::DeleteFile(path); };
  ops.RenameFile = [](const UnicodeString& from, const UnicodeString& to) { return fw::os::RenameFile(from, to); };
  ops.FileExists = [](const UnicodeString& path) { return fw::os::FileExists(path); };
  ops.GetDiskFreeSpace = [](const UnicodeString& path) { return fw::os::GetDiskFreeSpace(path); };
  ops.GetFileSize = [](const UnicodeString& path) -> std::int64_t {
    using namespace fw::os;
    const FileHandle h =
        FileCreate(path, kGenericRead, kShareRead | kShareWrite | kShareDelete, Disposition::OpenExisting);
    if (h == kInvalidFile) return -1;
    const std::int64_t size = FileGetSize(h);
    FileClose(h);
    return size;
  };
  return ops;
}

}  // namespace

TCrvRepairFileOps& RepairFileOps() {
  static TCrvRepairFileOps ops = OsFileOps();
  return ops;
}

void ResetRepairFileOps() { RepairFileOps() = OsFileOps(); }

UnicodeString RepairWorkFileName(const UnicodeString& databaseFileName) { return databaseFileName + u".tmp"; }

UnicodeString RepairBackupFileName(const UnicodeString& databaseFileName) { return databaseFileName + u".bak"; }

bool ReplaceDatabaseFile(const UnicodeString& databaseFileName, const UnicodeString& workFileName,
                         UnicodeString& message) {
  TCrvRepairFileOps& ops = RepairFileOps();
  const UnicodeString backup = RepairBackupFileName(databaseFileName);
  // A backup left by an earlier rebuild that stopped half-way: the database file itself
  // is there, so the old backup is the older copy.
  if (ops.FileExists(backup) && ops.FileExists(databaseFileName) && !ops.DeleteFile(backup)) {
    message += fw::Format(u"Cannot delete the old backup file '%s'. The database file was not replaced.\r\n", {backup});
    ops.DeleteFile(workFileName);
    return false;
  }
  if (!ops.RenameFile(databaseFileName, backup)) {
    message += fw::Format(u"Cannot rename the database file '%s'. The database file was not replaced.\r\n",
                          {databaseFileName});
    ops.DeleteFile(workFileName);
    return false;
  }
  if (!ops.RenameFile(workFileName, databaseFileName)) {
    if (ops.RenameFile(backup, databaseFileName)) {
      message += fw::Format(u"Cannot rename the new database file '%s'. The database file was not replaced.\r\n",
                            {workFileName});
      ops.DeleteFile(workFileName);
    } else {
      message += fw::Format(u"Cannot rename the new database file '%s' and cannot restore the old file from '%s'. "
                            u"Both files were kept.\r\n",
                            {workFileName, backup});
    }
    return false;
  }
  // The new file is in place: the backup may go. A backup that cannot be deleted loses
  // nothing; it is only reported.
  if (!ops.DeleteFile(backup))
    message += fw::Format(u"Cannot delete the backup file '%s'.\r\n", {backup});
  return true;
}

}  // namespace crv
