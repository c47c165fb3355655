#include "dbengine/sql/CrvTableCopy.h"

#include <memory>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvDataSetSearch.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"

namespace crv {

namespace {

using fw::TFinally;

UnicodeString ErrorMessage(const std::exception& e) { return fw::ExceptionMessage(e); }

bool SameText(const UnicodeString& a, const UnicodeString& b) { return fw::UpperCase(a) == fw::UpperCase(b); }

}  // namespace

// ---- Start, progress and end: the events, else the wait window ----------------------------

namespace {

// The wait window is left out for a silent database component and for temporary tables.
bool ShowsWaitWindow(const TCrvTable& table) {
  if (table.GetTemporaryTable()) return false;
  TCrvDatabase* database = table.Database();
  return !(database && database->SilentMode);
}

void StartWaiting(TCrvTable& table, const char16_t* text, bool processMessages) {
  if (!ShowsWaitWindow(table)) return;
  table.WaitWindow = CrvUserInterface().CreateWaitWindow();
  table.WaitWindow->SetProgress(0);
  table.WaitWindow->BeginWait(text);
  if (processMessages) CrvUserInterface().ProcessMessages();
}

void ShowProgress(TCrvTable& table, Int32 percentDone, bool& cont) {
  if (!table.WaitWindow || !ShowsWaitWindow(table)) return;
  table.WaitWindow->SetProgress(percentDone);
  CrvUserInterface().ProcessMessages();
  cont = !table.WaitWindow->GetCancelled();
}

void EndWaiting(TCrvTable& table) {
  if (!table.WaitWindow) return;
  table.WaitWindow->EndWait();
  table.WaitWindow.reset();
}

}  // namespace

void TCrvTable::DoBeforeCopy() {
  if (BeforeCopy) {
    BeforeCopy(this);
  } else {
    StartWaiting(*this, u"Copy Table...", true);
  }
}

void TCrvTable::DoCopyProgress(fw::TObject* sender, Int32 percentDone, bool& cont) {
  if (OnCopyProgress) {
    OnCopyProgress(sender, percentDone, cont);
  } else {
    ShowProgress(*this, percentDone, cont);
  }
}

void TCrvTable::DoAfterCopy() {
  if (AfterCopy) {
    AfterCopy(this);
  } else {
    EndWaiting(*this);
  }
}

void TCrvTable::DoBeforeImport() {
  if (BeforeImport) {
    BeforeImport(this);
  } else {
    StartWaiting(*this, u"Import Table...", false);
  }
}

void TCrvTable::DoImportProgress(fw::TObject* sender, Int32 percentDone, bool& cont) {
  if (OnImportProgress) {
    OnImportProgress(sender, percentDone, cont);
  } else {
    ShowProgress(*this, percentDone, cont);
  }
}

void TCrvTable::DoAfterImport() {
  if (AfterImport) {
    AfterImport(this);
  } else {
    EndWaiting(*this);
  }
}

void TCrvTable::DoBeforeRestructure() {
  if (BeforeRestructure) {
    BeforeRestructure(this);
  } else {
    StartWaiting(*this, u"Restructure Table...", false);
  }
}

void TCrvTable::DoRestructureProgress(fw::TObject* sender, Int32 percentDone, bool& cont) {
  if (OnRestructureProgress) {
    OnRestructureProgress(sender, percentDone, cont);
  } else {
    ShowProgress(*this, percentDone, cont);
  }
}

void TCrvTable::DoAfterRestructure() {
  if (AfterRestructure) {
    AfterRestructure(this);
  } else {
    EndWaiting(*this);
  }
}

// ---- CopyTable ----------------------------------------------------------------------------

bool TCrvTable::CopyTable(const UnicodeString& newTableName, UnicodeString& log, bool& cont,
                          const UnicodeString& destFileName, const UnicodeString& destPassword, bool ignoreErrors,
                          bool overwrite, bool copyIndexes, Int32 percentFrom, Int32 percentTo) {
  const bool wasOpen = Active();
  fw::TBookmark bookmark;
  if (wasOpen) bookmark = GetBookmark();
  Close();
  Open();

  std::unique_ptr<TCrvDatabase> ownDestination;
  std::unique_ptr<TCrvTable> destination;
  bool started = false;
  // However the copy ends: the destination goes, the end event runs, the source is put
  // back as it was found and a database component made for the copy is freed.
  TFinally atEnd([&] {
    destination.reset();
    if (started) DoAfterCopy();
    if (wasOpen) {
      if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
    } else {
      Close();
    }
    ownDestination.reset();
  });

  const bool toMemory = destFileName == u"MEMORY";
  UnicodeString destDatabaseName = GetDatabaseName();
  UnicodeString destLabel = destFileName;
  if (destFileName.empty()) {
    if (Database()) destLabel = Database()->GetDatabaseFileName();
  } else if (toMemory) {
    destDatabaseName = u"MEMORY";
  } else {
    try {
      ownDestination = std::make_unique<TCrvDatabase>(nullptr);
      ownDestination->SetDatabaseName(MakeUniqueName(u"TempDb"));
      ownDestination->SetSessionName(GetSessionName());
      ownDestination->SetDatabaseFileName(destFileName);
      ownDestination->Password = destPassword;
      ownDestination->Open();
      destDatabaseName = ownDestination->GetDatabaseName();
    } catch (const std::exception& e) {
      ownDestination.reset();
      if (!ignoreErrors) throw;
      // Without a destination there is nowhere to copy to: the copy stops here.
      log += fw::Format(u"Cannot open database '%s' to copy table '%s': %s\r\n",
                        {destFileName, GetTableName(), ErrorMessage(e)});
      return false;
    }
  }

  // A copy onto the table itself would delete the table it reads from.
  const bool sameDatabase =
      destFileName.empty() || (!toMemory && Database() && SameText(destFileName, Database()->GetDatabaseFileName())) ||
      (toMemory && GetInMemory());
  if (sameDatabase && SameText(newTableName, GetTableName())) {
    const UnicodeString text = fw::Format(u"Cannot copy table '%s' onto itself", {GetTableName()});
    if (!ignoreErrors) throw ECrvException(30464, text);
    log += text + u"\r\n";
    return false;
  }

  fw::TFieldDefs& defs = *FieldDefs();
  for (Int32 i = 0; i < defs.Count(); ++i) {
    if (!FindField(defs.Items(i)->Name()))
      throw ECrvException(20297, u"Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                          {GetTableName(), defs.Items(i)->Name()});
  }

  started = true;
  DoBeforeCopy();

  destination = std::make_unique<TCrvTable>(nullptr);
  destination->SetTableName(newTableName);
  if (destFileName.empty()) {
    if (GetTemporaryTable()) destination->SetTemporaryTable(true);
    if (GetInMemory()) destination->SetInMemory(true);
  }
  destination->SetSessionName(GetSessionName());
  destination->SetDatabaseName(destDatabaseName);
  destination->AdvFieldDefs().Assign(RestructureFieldDefs());
  if (copyIndexes) destination->AdvIndexDefs().AssignFiltered(RestructureIndexDefs(), true);

  if (destination->GetExists()) {
    if (!overwrite) {
      const UnicodeString text =
          fw::Format(u"Table '%s.%s' already exists", {toMemory ? UnicodeString(u"MEMORY") : destLabel, newTableName});
      if (!ignoreErrors) throw ECrvException(toMemory ? 10515 : 30448, text);
      log += text + u"\r\n";
      return false;
    }
    destination->DeleteTable();
  }

  try {
    destination->CreateTable();
  } catch (const std::exception& e) {
    const UnicodeString text = fw::Format(u"Create table '%s.%s' error: '%s'",
                                          {toMemory ? UnicodeString(u"MEMORY") : destLabel, GetTableName(), ErrorMessage(e)});
    if (!ignoreErrors) throw ECrvException(30450, text);
    log += text + u"\r\n";
    return false;
  }

  destination->Open();
  {
    TFinally closeDestination([&] { destination->Close(); });
    CopyRecords(this, this, destination.get(), percentTo, percentFrom,
                [this](fw::TObject* sender, Int32 percentDone, bool& c) { DoCopyProgress(sender, percentDone, c); },
                false, ignoreErrors, cont, log);
  }
  return true;
}

// ---- ImportTable --------------------------------------------------------------------------

bool TCrvTable::ImportTable(fw::TDataSet* source, UnicodeString& log, fw::TIndexDefs* sourceIndexDefs) {
  SetFiltered(false);
  const UnicodeString logBefore = log;
  CheckInactive();
  IndexDefs()->Clear();
  AdvIndexDefs().Clear();
  FieldDefs()->Clear();
  AdvFieldDefs().Clear();

  if (auto* crvSource = dynamic_cast<TCrvDataSet*>(source)) {
    AdvFieldDefs().Assign(crvSource->AdvFieldDefs());
    AdvIndexDefs().AssignFiltered(crvSource->AdvIndexDefs(), true);
  } else {
    FieldDefs()->Assign(source->FieldDefs());
    if (sourceIndexDefs) {
      for (Int32 i = 0; i < sourceIndexDefs->Count(); ++i) {
        const fw::TIndexDef& from = *sourceIndexDefs->Items(i);
        if (from.Fields.empty()) {
          log += fw::Format(u"Cannot import index '%s'. Index type is not supported, index skipped", {from.Name}) +
                 u"\r\n";
          continue;
        }
        fw::TIndexDef* to = IndexDefs()->Add(from.Name, from.Fields, from.Options);
        to->DescFields = from.DescFields;
      }
      for (Int32 i = 0; i < IndexDefs()->Count(); ++i) {
        if (IndexDefs()->Items(i)->Name.empty()) {
          IndexDefs()->Items(i)->Name = u"idxPrimaryKey";
          break;
        }
      }
    }
  }

  try {
    CreateTable();
  } catch (const std::exception& e) {
    log += fw::Format(u"Error importing table. Cannot create table due to error: %s\r\n", {ErrorMessage(e)});
    return false;
  }

  Open();
  TFinally closeAtEnd([&] { Close(); });
  TCrvCursor* cursor = EngineCursor();
  cursor->EnterDatabaseLock();
  TFinally leaveLock([&] { cursor->LeaveDatabaseLock(); });
  bool started = false;
  TFinally endEvent([&] {
    if (started) DoAfterImport();
  });
  started = true;
  DoBeforeImport();
  bool cont = true;
  UnicodeString errors;
  CopyRecords(source, source, this, 100, 0,
              [this](fw::TObject* sender, Int32 percentDone, bool& c) { DoImportProgress(sender, percentDone, c); },
              false, true, cont, errors);
  if (!errors.empty()) log += fw::Format(u"Error importing table. Cannot copy data due to error: %s\r\n", {errors});
  return log == logBefore;
}

// ---- RestructureTable ---------------------------------------------------------------------

bool TCrvTable::RestructureTable(UnicodeString& log) {
  CheckInactive();
  bool cont = true;
  const UnicodeString name = GetTableName();
  RenameTable(MakeUniqueName(u"OLD_" + name + u"_"));

  std::unique_ptr<TCrvTable> rebuilt;
  // The new table under the user's name is dropped before the old table gets its name
  // back, whatever failed: a half-filled table must never take the place of the data.
  auto putOldTableBack = [&] {
    try {
      if (rebuilt) {
        rebuilt->Close();
        if (rebuilt->GetExists()) rebuilt->DeleteTable();
      }
    } catch (...) {
    }
    Close();
    if (GetTableName() != name) RenameTable(name);
  };

  try {
    rebuilt = std::make_unique<TCrvTable>(nullptr);
    rebuilt->SetTableName(name);
    if (GetTemporaryTable()) rebuilt->SetTemporaryTable(true);
    if (GetInMemory()) rebuilt->SetInMemory(true);
    rebuilt->SetSessionName(GetSessionName());
    rebuilt->SetDatabaseName(GetDatabaseName());
    rebuilt->AdvFieldDefs().Assign(RestructureFieldDefs());
    rebuilt->AdvIndexDefs().Assign(RestructureIndexDefs());

    try {
      rebuilt->CreateTable();
    } catch (const ECrvException& e) {
      putOldTableBack();
      if (e.NativeError == 20182)
        throw ECrvException(20180, u"Cannot perform '%s' operation on a database in transaction",
                            {UnicodeString(u"RestructureTable")});
      log += fw::Format(u"Error restructuring table. Cannot create table due to error: %s\r\n", {e.Message()});
      return false;
    } catch (const std::exception& e) {
      putOldTableBack();
      log += fw::Format(u"Error restructuring table. Cannot create table due to error: %s\r\n", {ErrorMessage(e)});
      return false;
    }

    rebuilt->Open();
    TCrvAdvFieldDefs newStructure;
    newStructure.Assign(RestructureFieldDefs());
    Open();
    RestructureFieldDefs().Assign(newStructure);
    bool result = false;
    {
      bool started = true;
      DoBeforeRestructure();
      const bool wasFiltered = Filtered();
      SetFiltered(false);
      TFinally restore([&] {
        SetFiltered(wasFiltered);
        if (started) DoAfterRestructure();
      });
      result = CopyRecords(this, this, rebuilt.get(), 99, 0,
                           [this](fw::TObject* sender, Int32 percentDone, bool& c) {
                             DoRestructureProgress(sender, percentDone, c);
                           },
                           true, false, cont, log);
    }
    rebuilt->Close();
    Close();

    if (!result) {
      putOldTableBack();
      return false;
    }
    try {
      DeleteTable();
    } catch (const std::exception& e) {
      log += fw::Format(u"Error restructuring table. Cannot delete table due to error: %s\r\n", {ErrorMessage(e)});
      result = false;
    }
    SetTableName(name);
    return result;
  } catch (...) {
    try {
      putOldTableBack();
    } catch (...) {
      // The error that ended the restructure is the one the caller hears of.
    }
    throw;
  }
}

}  // namespace crv
