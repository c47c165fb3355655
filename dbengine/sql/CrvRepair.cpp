/*
 * Rebuilds a database file by copying its tables one by one into a work file beside it and then
 * swapping the two by renames. RepairDatabase drives this: CopyDatabaseTo checks that the source
 * opens, CopyDatabase fills the new file, and ReplaceDatabaseFile runs only after a copy that
 * returned true. FinishDatabaseFileReplacement stands apart from that path and completes a swap
 * that was cut short. The renames, deletes and size checks go through one shared set of
 * replaceable operations, and the Repair* methods show progress through the user's handlers or a
 * wait window.
 */
#include "dbengine/sql/CrvRepair.h"

#include <memory>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/os/Os.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"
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
    // The -1 makes CopyDatabase skip its free space check instead of failing it.
    if (h == kInvalidFile) return -1;
    const std::int64_t size = FileGetSize(h);
    FileClose(h);
    return size;
  };
  return ops;
}

}  // namespace

// Built on the first call and returned by reference, so an operation assigned here is seen by
// every later call until ResetRepairFileOps.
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
  // For "a.db" the steps are "a.db" to "a.db.bak", then "a.db.tmp" to "a.db". Between the two
  // renames no file has the database's name, which is the state FinishDatabaseFileReplacement
  // looks for.
  if (!ops.RenameFile(databaseFileName, backup)) {
    message += fw::Format(u"Cannot rename the database file '%s'. The database file was not replaced.\r\n",
                          {databaseFileName});
    ops.DeleteFile(workFileName);
    return false;
  }
  if (!ops.RenameFile(workFileName, databaseFileName)) {
    // The old file must have its name back before the work file is deleted; until then the work
    // file may be the only one that can still be put in place.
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
  // True even when the backup stayed behind: message then holds a line, and the next replacement
  // deletes that backup first.
  return true;
}

bool FinishDatabaseFileReplacement(const UnicodeString& databaseFileName) {
  TCrvRepairFileOps& ops = RepairFileOps();
  const UnicodeString backup = RepairBackupFileName(databaseFileName);
  // A work file alone proves nothing, since it may be half copied. Only a backup without a
  // database file shows that the swap had begun.
  if (ops.FileExists(databaseFileName) || !ops.FileExists(backup)) return false;
  // The old file became the backup only once the work file was whole: a work file there
  // is the new database and takes its name; without one the old file gets its name back.
  const UnicodeString work = RepairWorkFileName(databaseFileName);
  if (ops.FileExists(work) && ops.RenameFile(work, databaseFileName)) {
    ops.DeleteFile(backup);
    return true;
  }
  // Also reached when a work file exists but cannot take the name.
  return ops.RenameFile(backup, databaseFileName);
}

// ---- The database component's rebuild ----------------------------------------------------

namespace {

using fw::TFinally;

UnicodeString ErrorMessage(const std::exception& e) { return fw::ExceptionMessage(e); }

}  // namespace

// The returned text is a log, not a success flag. If one table of five cannot be copied, the copy
// still returns true, the file is replaced, and the text holds that table's line.
UnicodeString TCrvDatabase::RepairDatabase() {
  UnicodeString message;
  const UnicodeString work = RepairWorkFileName(GetDatabaseFileName());
  bool copied = false;
  try {
    copied = CopyDatabaseTo(work, message);
  } catch (...) {
    // CopyDatabase has already freed its target component while unwinding, so the partial file is
    // deleted after its user is gone.
    RepairFileOps().DeleteFile(work);
    throw;
  }
  if (copied) {
    // The old file goes only once the new one carries its name.
    ReplaceDatabaseFile(GetDatabaseFileName(), work, message);
  } else {
    // A copy cancelled through cont can return false without adding any text.
    if (message.empty()) message = u"Unknown error";
    RepairFileOps().DeleteFile(work);
  }
  return message;
}

bool TCrvDatabase::CopyDatabaseTo(const UnicodeString& fileName, UnicodeString& message) {
  if (GetDatabaseName().empty() && !Temporary) CrvDatabaseError(u"Database name missing", this);
  BindSessionComponent(true);
  CheckInactive();
  // The file must open with the current password (Open asks for another one when not).
  Open();
  // CopyDatabase requires an inactive database and opens the source itself with Exclusive set.
  Close();
  return CopyDatabase(
      fileName, message, true, Password, CipherID, PageSize, PagesPerExtent, MaxConnections,
      [this](fw::TObject* sender) { RepairStarted(sender); },
      [this](fw::TObject* sender, Int32 percentDone, bool& cont) { RepairProgress(sender, percentDone, cont); },
      [this](fw::TObject* sender) { RepairFinished(sender); });
}

bool TCrvDatabase::CopyDatabase(const UnicodeString& fileName, UnicodeString& message, bool ignoreErrors,
                                const UnicodeString& password, Int32 cipherID, Int32 pageSize, Int32 pagesPerExtent,
                                Int32 maxConnections, TNotifyEvent onStart, TCrvProgressEvent onProgress,
                                TNotifyEvent onEnd) {
  if (GetDatabaseName().empty() && !Temporary) CrvDatabaseError(u"Database name missing", this);
  BindSessionComponent(true);
  CheckInactive();
  bool result = false;
  const bool savedExclusive = Exclusive;
  const bool savedSilentMode = SilentMode;
  message.clear();
  std::unique_ptr<TCrvDatabase> target;
  // Runs on every exit, thrown or returned. It is declared before closeSourceAtEnd and so runs
  // after it: the source closes while Exclusive is still set, then the settings come back, and
  // onEnd is called last.
  TFinally atEnd([&] {
    target.reset();
    Exclusive = savedExclusive;
    SilentMode = savedSilentMode;
    if (onEnd) onEnd(this);
  });

  if (onStart) onStart(this);

  TCrvRepairFileOps& ops = RepairFileOps();
  UnicodeString folder = fw::ExtractFilePath(fileName);
  // A bare file name such as "a.db.tmp" has no path part, so the current directory's volume is
  // asked.
  if (folder.empty()) folder = u".";
  const std::int64_t available = ops.GetDiskFreeSpace(folder);
  const std::int64_t needed = ops.GetFileSize(GetDatabaseFileName());
  // A volume that cannot be asked is not taken for a full one.
  if (available >= 0 && needed >= 0 && available < needed)
    throw ECrvException(20303, u"There is not enough free space on drive to perform required operation with the "
                               u"database file.");

  target = std::make_unique<TCrvDatabase>(nullptr);
  try {
    target->SetDatabaseFileName(fileName);
    target->SetDatabaseName(MakeUniqueName(u"TempDatabase"));
    target->SetSessionName(GetSessionName());
    target->Password = password;
    target->CipherID = static_cast<Byte>(cipherID);
    target->PageSize = pageSize;
    target->PagesPerExtent = pagesPerExtent;
    target->MaxConnections = maxConnections;
    target->CreateDatabase();
    target->Open();
  } catch (const std::exception& e) {
    const UnicodeString text = ErrorMessage(e);
    if (!ignoreErrors) throw ECrvException(30449, u"Create database error: '%s'", {text});
    message += fw::Format(u"Create database error: '%s'", {text});
    return false;
  }

  // The source, exclusively and without windows; whatever happens below, it leaves repair
  // mode and is closed again.
  Exclusive = true;
  SilentMode = true;
  try {
    Open();
  } catch (...) {
    SilentMode = savedSilentMode;
    throw;
  }
  // Silence covers only the opening. RepairProgress returns early while SilentMode is set, so
  // leaving it on would stop the wait window's updates and its cancel check.
  SilentMode = savedSilentMode;
  bool sourceOpen = true;
  // Called directly after the last table and again by the guard below; the flag makes the second
  // call do nothing. It is cleared before Close, so a Close that throws is not tried twice.
  auto closeSource = [&] {
    if (!sourceOpen) return;
    sourceOpen = false;
    if (TCrvBaseSession* session = GetEngineSession()) session->SetRepairMode(false);
    Close();
  };
  TFinally closeSourceAtEnd([&] { closeSource(); });
  GetEngineSession()->SetRepairMode(true);

  bool cont = true;
  fw::TStringList names;
  GetTableNames(names);
  const Int32 count = names.Count();
  for (Int32 i = 0; i < count; ++i) {
    const UnicodeString name = names.Get(i);
    try {
      TCrvTable table(nullptr);
      table.SetTableName(name);
      table.SetDatabaseName(GetDatabaseName());
      table.SetSessionName(GetSessionName());
      if (ignoreErrors) table.RepairTable();
      // A table that cannot be opened throws here and reaches the catch below before CopyTable
      // starts.
      table.Open();
      table.Close();
      table.OnCopyProgress = onProgress;
      table.BeforeCopy = [this](fw::TDataSet* dataSet) { CopyTableNotify(dataSet); };
      table.AfterCopy = [this](fw::TDataSet* dataSet) { CopyTableNotify(dataSet); };
      // Each table gets an equal share of the progress range. With three tables the integer
      // division gives 0 to 33, 33 to 66 and 66 to 100; with none the loop never divides.
      table.CopyTable(name, message, cont, fileName, password, ignoreErrors, false, true, i * 100 / count,
                      (i + 1) * 100 / count);
    } catch (const std::exception& e) {
      const UnicodeString text =
          fw::Format(u"Problem occured while copying table '%s': '%s'", {name, ErrorMessage(e)});
      if (!ignoreErrors) throw ECrvException(20199, text);
      // The new file lacks what could not be written to it: it never replaces the old one.
      if (IsFileWriteFailure(e)) throw;
      // The table is left out of the new file and the loop goes on with the next one.
      message += text + u"\r\n";
    }
    if (!cont) return false;
  }

  closeSource();
  if (onProgress) onProgress(this, 100, cont);
  // The target is closed before truncation, and atEnd frees it before this method returns, so the
  // component is gone when ReplaceDatabaseFile renames the file.
  target->Close();
  target->TruncateDatabase();
  // With ignoreErrors, logged problems do not count as failure; without it, any text left in
  // message does.
  result = ignoreErrors || message.empty();
  return result;
}

// A BeforeRepair handler takes the place of the built-in window, which is then not created.
void TCrvDatabase::RepairStarted(fw::TObject* sender) {
  if (BeforeRepair) {
    BeforeRepair(sender);
    return;
  }
  if (SilentMode) return;
  WaitWindow = CrvUserInterface().CreateWaitWindow();
  WaitWindow->SetProgress(0);
  WaitWindow->BeginWait(u"Repairing Database...");
  WaitWindow->Show();
  CrvUserInterface().ProcessMessages();
}

void TCrvDatabase::RepairProgress(fw::TObject* sender, Int32 percentDone, bool& cont) {
  if (OnRepairProgress) {
    OnRepairProgress(sender, percentDone, cont);
    return;
  }
  // Without a window cont keeps the caller's value, so the copy goes on.
  if (SilentMode || !WaitWindow) return;
  WaitWindow->Show();
  WaitWindow->SetProgress(percentDone);
  // Pending messages are handled before the cancel state is read, so a click still in the queue
  // can count in this call.
  CrvUserInterface().ProcessMessages();
  cont = !WaitWindow->GetCancelled();
}

void TCrvDatabase::RepairFinished(fw::TObject* sender) {
  if (AfterRepair) {
    AfterRepair(sender);
    return;
  }
  // A window opened before SilentMode was set still closes.
  if (!WaitWindow) return;
  WaitWindow->EndWait();
  WaitWindow.reset();
}

// Does nothing; CopyDatabase attaches it to each table's BeforeCopy and AfterCopy.
void TCrvDatabase::CopyTableNotify(fw::TObject* /*sender*/) {}

}  // namespace crv
