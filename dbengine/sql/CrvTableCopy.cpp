#include "dbengine/sql/CrvTableCopy.h"

#include <memory>
#include <mutex>
#include <set>

#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvDataSetSearch.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"

namespace crv {

namespace {

using fw::TFinally;

UnicodeString ErrorMessage(const std::exception& e) { return fw::ExceptionMessage(e); }

bool SameText(const UnicodeString& a, const UnicodeString& b) { return fw::UpperCase(a) == fw::UpperCase(b); }

constexpr std::u16string_view kUnfinishedPrefix = u"UNFINISHED_";

// The unfinished tables this process is building: another session's open must not take
// one for a leftover in the moment between its creation and its first open.
std::mutex& BuildingMutex() {
  static std::mutex m;
  return m;
}

std::set<UnicodeString>& Building() {
  static std::set<UnicodeString> names;
  return names;
}

bool IsBuilding(const UnicodeString& name) {
  std::lock_guard<std::mutex> lock(BuildingMutex());
  return Building().count(fw::UpperCase(name)) != 0;
}

// An unfinished table of this process, from its name's making until its end: dropped when
// it did not take its place (an error, or a process that stops before the end).
class TUnfinishedTable {
 public:
  explicit TUnfinishedTable(const UnicodeString& tableName) : name_(UnfinishedTableName(tableName)) {
    std::lock_guard<std::mutex> lock(BuildingMutex());
    Building().insert(fw::UpperCase(name_));
  }
  TUnfinishedTable(const TUnfinishedTable&) = delete;
  TUnfinishedTable& operator=(const TUnfinishedTable&) = delete;
  ~TUnfinishedTable() {
    std::lock_guard<std::mutex> lock(BuildingMutex());
    Building().erase(fw::UpperCase(name_));
  }
  const UnicodeString& Name() const { return name_; }
  // Drops the table unless it took its place; never raises (it runs where another error
  // is on its way to the caller).
  void Drop(TCrvTable& table) noexcept {
    try {
      table.Close();
      if (table.GetTableName() == name_ && table.GetExists()) table.DeleteTable();
    } catch (...) {
    }
  }
  // The table's own name in a text that names the unfinished table (an error of its
  // creation), as the caller knows it.
  UnicodeString Told(const UnicodeString& text, const UnicodeString& tableName) const {
    return fw::StringReplace(text, name_, tableName, {fw::TReplaceFlag::rfReplaceAll});
  }

 private:
  UnicodeString name_;
};

}  // namespace

UnicodeString UnfinishedTableName(const UnicodeString& tableName) {
  // A database file keeps kCrvMaxNameLength bytes of a table's name: the table's name is
  // cut so that the GUID that makes the name known for an unfinished one stays whole.
  constexpr std::size_t kGuidPart = 1 + 38;
  constexpr std::size_t kRoom = kCrvMaxNameLength - kGuidPart;
  UnicodeString prefix = UnicodeString(kUnfinishedPrefix) + tableName.substr(0, kRoom - kUnfinishedPrefix.size());
  while (prefix.size() > kUnfinishedPrefix.size() + 1 && fw::os::WideToAnsi(prefix).size() > kRoom) {
    prefix.pop_back();
    // Never half a surrogate pair.
    if (prefix.back() >= 0xD800 && prefix.back() <= 0xDBFF) prefix.pop_back();
  }
  return MakeUniqueName(prefix + u"_");
}

bool IsUnfinishedTableName(const UnicodeString& name) {
  // The prefix, at least one character of the table's name, "_" and a braced GUID.
  constexpr std::size_t kGuidLength = 38;
  if (name.size() < kUnfinishedPrefix.size() + 2 + kGuidLength) return false;
  if (fw::UpperCase(name.substr(0, kUnfinishedPrefix.size())) != kUnfinishedPrefix) return false;
  const std::size_t guid = name.size() - kGuidLength;
  if (name[guid - 1] != u'_' || name[guid] != u'{' || name.back() != u'}') return false;
  for (std::size_t i = guid + 1; i + 1 < name.size(); ++i) {
    const char16_t c = name[i];
    const std::size_t at = i - guid;
    if (at == 9 || at == 14 || at == 19 || at == 24) {
      if (c != u'-') return false;
    } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))) {
      return false;
    }
  }
  return true;
}

void DropUnfinishedTables(TCrvDatabase& database) {
  fw::TStringList names;
  try {
    database.GetTableNames(names);
  } catch (...) {
    return;
  }
  for (Int32 i = 0; i < names.Count(); ++i) {
    const UnicodeString name = names[i];
    if (!IsUnfinishedTableName(name) || IsBuilding(name)) continue;
    // Only a table the file marks as made unfinished under this name goes, and only when
    // the session that made it is gone: a table another process is filling, between its
    // creation and its switch, keeps its maker's slot (and one open there refuses the
    // exclusive open of the drop at once); a user's table of such a name has no mark.
    try {
      TCrvTable table(nullptr);
      table.SetSessionName(database.GetSessionName());
      table.SetDatabaseName(database.GetDatabaseName());
      table.SetTableName(name);
      table.DeleteAbandonedTable();
    } catch (...) {
    }
  }
}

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
      if (!ignoreErrors || IsFileWriteFailure(e)) throw;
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

  // The copy is built under a name of its own and takes its name only when filled.
  TUnfinishedTable unfinished(newTableName);
  destination = std::make_unique<TCrvTable>(nullptr);
  destination->SetTableName(unfinished.Name());
  destination->MarksUnfinished = true;
  if (destFileName.empty()) {
    if (GetTemporaryTable()) destination->SetTemporaryTable(true);
    if (GetInMemory()) destination->SetInMemory(true);
  }
  destination->SetSessionName(GetSessionName());
  destination->SetDatabaseName(destDatabaseName);
  destination->AdvFieldDefs().Assign(RestructureFieldDefs());
  if (copyIndexes) destination->AdvIndexDefs().AssignFiltered(RestructureIndexDefs(), true);

  // An existing table of the name is replaced only once the copy is whole.
  destination->SetTableName(newTableName);
  const bool exists = destination->GetExists();
  destination->SetTableName(unfinished.Name());
  if (exists && !overwrite) {
    const UnicodeString text =
        fw::Format(u"Table '%s.%s' already exists", {toMemory ? UnicodeString(u"MEMORY") : destLabel, newTableName});
    if (!ignoreErrors) throw ECrvException(toMemory ? 10515 : 30448, text);
    log += text + u"\r\n";
    return false;
  }

  try {
    destination->CreateTable();
  } catch (const std::exception& e) {
    unfinished.Drop(*destination);
    const UnicodeString text =
        fw::Format(u"Create table '%s.%s' error: '%s'", {toMemory ? UnicodeString(u"MEMORY") : destLabel,
                                                         GetTableName(), unfinished.Told(ErrorMessage(e), newTableName)});
    if (!ignoreErrors) throw ECrvException(30450, text);
    if (IsFileWriteFailure(e)) throw;
    log += text + u"\r\n";
    return false;
  }

  try {
    destination->Open();
    {
      TFinally closeDestination([&] { destination->Close(); });
      CopyRecords(this, this, destination.get(), percentTo, percentFrom,
                  [this](fw::TObject* sender, Int32 percentDone, bool& c) { DoCopyProgress(sender, percentDone, c); },
                  false, ignoreErrors, cont, log);
    }
    if (exists) {
      destination->SetTableName(newTableName);
      destination->ReplaceTable(unfinished.Name());
    } else {
      destination->RenameTable(newTableName);
    }
  } catch (...) {
    destination->SetTableName(unfinished.Name());
    unfinished.Drop(*destination);
    throw;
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

  // The table is made and filled under a name of its own and takes its name (and the place
  // of a table of that name) only when filled.
  const UnicodeString name = GetTableName();
  TUnfinishedTable unfinished(name);
  SetTableName(unfinished.Name());
  TFinally named([&] {
    Close();
    SetTableName(name);
  });
  try {
    MarksUnfinished = true;
    TFinally unmark([&] { MarksUnfinished = false; });
    CreateTable();
  } catch (const std::exception& e) {
    unfinished.Drop(*this);
    log += fw::Format(u"Error importing table. Cannot create table due to error: %s\r\n",
                      {unfinished.Told(ErrorMessage(e), name)});
    return false;
  }

  try {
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
  } catch (...) {
    unfinished.Drop(*this);
    throw;
  }
  Close();
  SetTableName(name);
  try {
    ReplaceTable(unfinished.Name());
  } catch (...) {
    SetTableName(unfinished.Name());
    unfinished.Drop(*this);
    throw;
  }
  return log == logBefore;
}

// ---- RestructureTable ---------------------------------------------------------------------

bool TCrvTable::RestructureTable(UnicodeString& log) {
  CheckInactive();
  bool cont = true;
  const UnicodeString name = GetTableName();
  // The new table is built under a name of its own and takes the table's name and place
  // in one commit once whole: until then the table stays whole under its name, whatever
  // stops the restructure (an error, a cancel, the end of the process).
  TUnfinishedTable unfinished(name);
  auto rebuilt = std::make_unique<TCrvTable>(nullptr);
  auto dropRebuilt = [&] {
    unfinished.Drop(*rebuilt);
    Close();
  };

  try {
    rebuilt->SetTableName(unfinished.Name());
    rebuilt->MarksUnfinished = true;
    if (GetTemporaryTable()) rebuilt->SetTemporaryTable(true);
    if (GetInMemory()) rebuilt->SetInMemory(true);
    rebuilt->SetSessionName(GetSessionName());
    rebuilt->SetDatabaseName(GetDatabaseName());
    rebuilt->AdvFieldDefs().Assign(RestructureFieldDefs());
    rebuilt->AdvIndexDefs().Assign(RestructureIndexDefs());

    try {
      rebuilt->CreateTable();
    } catch (const ECrvException& e) {
      dropRebuilt();
      if (e.NativeError == 20182)
        throw ECrvException(20180, u"Cannot perform '%s' operation on a database in transaction",
                            {UnicodeString(u"RestructureTable")});
      log += fw::Format(u"Error restructuring table. Cannot create table due to error: %s\r\n",
                        {unfinished.Told(e.Message(), name)});
      return false;
    } catch (const std::exception& e) {
      dropRebuilt();
      log += fw::Format(u"Error restructuring table. Cannot create table due to error: %s\r\n",
                        {unfinished.Told(ErrorMessage(e), name)});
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
      dropRebuilt();
      return false;
    }
    try {
      ReplaceTable(unfinished.Name());
    } catch (const std::exception& e) {
      log += fw::Format(u"Error restructuring table. Cannot delete table due to error: %s\r\n", {ErrorMessage(e)});
      // Refused before its commit, the table is as it was; the rebuilt one goes.
      dropRebuilt();
      result = false;
    }
    return result;
  } catch (...) {
    dropRebuilt();
    throw;
  }
}

}  // namespace crv
