// Repair, compaction and old-format conversion of database files: the database component
// copies every table into a new file made with its current settings, then puts the new
// file in the old one's place. The old file is kept as a backup until the new one carries
// its name, so that a failed rename or delete never loses the database.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/rtl/Types.h"

namespace crv {

using fw::UnicodeString;

// The file operations of a rebuild. Tests replace them to make one of them fail.
struct TCrvRepairFileOps {
  std::function<bool(const UnicodeString& path)> DeleteFile;
  std::function<bool(const UnicodeString& from, const UnicodeString& to)> RenameFile;
  std::function<bool(const UnicodeString& path)> FileExists;
  // Bytes the caller may still write on the volume of path; -1 when unknown.
  std::function<std::int64_t(const UnicodeString& path)> GetDiskFreeSpace;
  // Size of the file in bytes (opened for reading, sharing with every other user); -1
  // when it cannot be read.
  std::function<std::int64_t(const UnicodeString& path)> GetFileSize;
};

// The operations in use (the OS layer's unless a test replaced them).
TCrvRepairFileOps& RepairFileOps();
// Puts the OS layer's operations back.
void ResetRepairFileOps();

// The work file of a rebuild: the database file's name with ".tmp" appended.
UnicodeString RepairWorkFileName(const UnicodeString& databaseFileName);
// Where the old file waits while the new one takes its name: ".bak" appended.
UnicodeString RepairBackupFileName(const UnicodeString& databaseFileName);

// Puts the finished work file in the place of the database file. The old file is first
// renamed to the backup name; the work file then takes the database's name; only then
// is the backup deleted. When the work file cannot take the name, the old file gets its
// name back and the work file is removed. Returns false and appends a line to message
// when the old file stays in place; when even the way back fails, both files are kept and
// the line names them.
bool ReplaceDatabaseFile(const UnicodeString& databaseFileName, const UnicodeString& workFileName,
                         UnicodeString& message);

// A rebuild whose process stopped between its two renames leaves no database file, only
// the backup and the whole work file: the work file takes the database's name (the old
// file its own again when there is no work file). True when a file was put in place.
bool FinishDatabaseFileReplacement(const UnicodeString& databaseFileName);

}  // namespace crv
