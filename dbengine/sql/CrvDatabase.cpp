/*
 * Ties a database component to a session component and to the engine session that does the work on
 * the file. Opening binds the component by session name, then either borrows the engine session of
 * another component or creates and connects its own under the session lock, asking for a password
 * or a repair on the way. The raw engine session pointer is what the other operations use, and
 * null means closed; the owning pointer is filled just for a session made here. Closing goes
 * through the data sets first and the engine session after them. During a streamed read several
 * setters merely store their values, and the component acts on them once loading ends.
 */
#include "dbengine/sql/CrvDatabase.h"

#include <utility>
#include <algorithm>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvRepair.h"
#include "dbengine/sql/CrvTableCopy.h"
#include "dbengine/storage/CrvDatabaseFile.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"

namespace crv {

namespace {

bool SameName(const UnicodeString& a, const UnicodeString& b) { return fw::os::CompareText(a, b, true) == 0; }

// The process-wide stores need no file.
bool IsStoreName(const UnicodeString& name) { return name == u"MEMORY" || name == u"TEMP"; }

const char16_t* const kConversionFailed =
    u"Cannot convert database to the new format. Please contact support support@altrovo.com with this issue";

// Sets a flag for a scope and puts its old value back.
class TFlagScope {
 public:
  // Keeps the value found rather than assuming false, so a nested scope on the same flag leaves
  // the outer scope's value in force.
  TFlagScope(bool& flag, bool value) : flag_(flag), old_(flag) { flag_ = value; }
  ~TFlagScope() { flag_ = old_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  // A reference, so the flag must outlive the scope.
  bool& flag_;
  bool old_;
};

}  // namespace

bool CrvDesignMode() { return GetCrvDesignMode(); }

// The session is chosen in order: the owner itself if it is one, then an auto-naming session found
// through the owner, then the default session. The session list is set up first because the later
// choices depend on it.
TCrvDatabase::TCrvDatabase(fw::TComponent* owner) : fw::TComponent(owner) {
  if (!CrvSessions()) CrvSessionsInitialize();
  TCrvSession* session = dynamic_cast<TCrvSession*>(owner);
  // A session with AutoSessionName on names every component of its owner.
  if (!session) session = FindAutoSession(owner);
  if (!session) session = CrvDefaultSession();
  session_ = session;
  sessionName_ = session->GetSessionName();
  // An owning session is left out of the free notifications. The code that moves the binding makes
  // the same test, and the two must stay in step.
  if (session != owner) FreeNotification(session);
  session->AddDatabase(this);
  // Design mode is global: one component with an owner in the designer switches it on, and nothing
  // here switches it off again.
  if (!GetCrvDesignMode() && owner && owner->ComponentState().Contains(fw::TComponentStateFlag::csDesigning))
    SetCrvDesignMode(true);
}

TCrvDatabase::~TCrvDatabase() {
  // Keeps Notification and SetSessionName from binding to another session during destruction.
  destroying_ = true;
  // Marked before the data sets close: their session then leaves the freeing to this
  // destructor instead of freeing an on-demand component a second time.
  Destroying();
  try {
    Close();
  } catch (...) {
    // The component goes anyway; its engine session is freed with it.
  }
  dataSets_.clear();
  // If the session list is already gone, the session pointer is not touched. Removal comes after
  // Close, which still needs the session for its event and for finding borrowers.
  if (CrvSessions() && session_) session_->RemoveDatabase(this);
}

void TCrvDatabase::Loaded() {
  // The read may have set none of the properties that save the binding, so it is saved here before
  // Open or the bind below can change it.
  KeepBindingForRead();
  fw::TComponent::Loaded();
  // The held-back value is used once: a later read that does not set it opens nothing.
  if (std::exchange(streamedConnected_, false)) {
    Open();
  } else {
    // An unknown session name is tolerated here and the old binding stays; Open asks again with
    // the session required.
    BindSessionComponent(false);
  }
}

// A read that failed: the Connected it held back for Loaded goes with it, and the binding
// goes back to the session it had, with the names it had.
void TCrvDatabase::EndLoading() {
  streamedConnected_ = false;
  fw::TComponent::EndLoading();
  // Still filled just when ReadCommitted has not run. Moving it out first leaves the member empty,
  // so the next read saves a fresh binding.
  std::unique_ptr<TBinding> binding = std::move(readBinding_);
  if (binding) PutBackBinding(*binding);
}

TCrvDatabase::TBinding TCrvDatabase::BindingBeforeRead() const {
  // During a read the live fields may already hold streamed values, so the saved copy answers
  // first.
  if (readBinding_) return *readBinding_;
  return TBinding{session_, sessionName_, databaseName_};
}

void TCrvDatabase::PutBackBinding(const TBinding& binding) {
  // The session it had is still there (one the read made is gone, and this one with it).
  TCrvSessionList* list = CrvSessions();
  // The saved session may have been freed meanwhile, so its pointer is compared with the listed
  // ones and used after a match.
  bool there = false;
  for (Int32 i = 0; list && binding.Session && i < list->Count(); ++i)
    there = there || list->Sessions(i) == binding.Session;
  if (there && binding.Session != session_) {
    if (session_) {
      session_->RemoveDatabase(this);
      if (session_ != Owner()) RemoveFreeNotification(session_);
    }
    session_ = binding.Session;
    if (session_ != Owner()) FreeNotification(session_);
    session_->AddDatabase(this);
  }
  // The names go back even when the session is gone, so a later bind looks it up by the earlier
  // name.
  sessionName_ = binding.SessionName;
  databaseName_ = binding.DatabaseName;
}

void TCrvDatabase::ReadCommitted() {
  fw::TComponent::ReadCommitted();
  readBinding_.reset();
}

void TCrvDatabase::KeepBindingForRead() {
  // The first call wins: later setters of the same read come here after fields have changed and
  // must not overwrite the saved state.
  if (readBinding_) return;
  readBinding_ = std::make_unique<TBinding>(BindingBeforeRead());
}

void TCrvDatabase::CheckReadChange(const UnicodeString& property) const {
  fw::TComponent::CheckReadChange(property);
  if (!GetConnected()) return;
  // KeepConnection matters when it is on and nobody uses the database, because switching it off
  // would then close it. With a RefCount of 2 the change passes.
  if (fw::MatchText(property, {u"DatabaseName", u"DatabaseFileName", u"SessionName"}) ||
      (fw::SameText(property, u"KeepConnection") && keepConnection_ && RefCount == 0))
    CrvDatabaseError(u"Cannot perform this operation on an open database", this);
}

void TCrvDatabase::Notification(fw::TComponent* component, fw::TOperation operation) {
  fw::TComponent::Notification(component, operation);
  if (operation != fw::TOperation::opRemove || component != session_ || !component) return;
  // The session is going: it may only be compared, never called.
  const bool wasDefault = component == CrvDefaultSession();
  // Cleared before Close, which then skips the session event and the search for borrowers instead
  // of calling into a dying session.
  session_ = nullptr;
  if (wasDefault || destroying_) return;
  Close();
  sessionName_.clear();
  BindSessionComponent(false);
}

// ---- Setters ------------------------------------------------------------------------------

void TCrvDatabase::SetConnected(bool value) {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    KeepBindingForRead();
    // Opening waits for Loaded, since the names and the file that Open needs may come later in the
    // stream.
    streamedConnected_ = value;
    return;
  }
  if (value == GetConnected()) return;
  if (value) {
    Open();
  } else {
    Close();
  }
}

void TCrvDatabase::SetDatabaseName(const UnicodeString& value) {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    KeepBindingForRead();
    databaseName_ = value;
    return;
  }
  if (value == databaseName_) return;
  CloseBeforeChange();
  // Throws before the assignment, so a duplicate leaves the old name in place.
  CheckDatabaseNameUnique(value);
  databaseName_ = value;
}

void TCrvDatabase::SetDatabaseFileName(const UnicodeString& value) {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    KeepBindingForRead();
    databaseFileName_ = value;
    return;
  }
  if (value == databaseFileName_) return;
  // Unlike a change of the database or session name, this closes an open database outside design
  // mode too.
  SetConnected(false);
  databaseFileName_ = value;
}

void TCrvDatabase::SetSessionName(const UnicodeString& value) {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    KeepBindingForRead();
    sessionName_ = value;
    return;
  }
  CloseBeforeChange();
  if (value == sessionName_) return;
  sessionName_ = value;
  if (!destroying_ && !ComponentState().Contains(fw::TComponentStateFlag::csDestroying)) BindSessionComponent(false);
}

void TCrvDatabase::SetKeepConnection(bool value) {
  if (value == keepConnection_) return;
  keepConnection_ = value;
  // With users left the database stays open; the setting takes effect at once when the count is 0.
  if (!value && RefCount == 0) Close();
}

void TCrvDatabase::CloseBeforeChange() {
  if (!GetConnected()) return;
  // In design mode the database is closed quietly for the change; in a running program the caller
  // has to close it first or gets an error.
  if (GetCrvDesignMode()) {
    Close();
    return;
  }
  CheckInactive();
}

void TCrvDatabase::CheckActive() {
  if (!engineSession_) CrvDatabaseError(u"Cannot perform this operation on a closed database", this);
}

void TCrvDatabase::CheckInactive() {
  if (engineSession_) CrvDatabaseError(u"Cannot perform this operation on an open database", this);
}

// ---- Session binding ----------------------------------------------------------------------

void TCrvDatabase::BindSessionComponent(bool required) {
  TCrvSessionList* list = CrvSessions();
  if (!list) {
    if (required) throw ECrvException(20007, u"Database Engine is not initialized");
    return;
  }
  // A required bind goes through GetSession, an optional one through FindSession, where a null
  // result keeps the present binding.
  TCrvSession* session = required ? list->GetSession(sessionName_) : list->FindSession(sessionName_);
  if (session && session != session_) {
    if (session_) {
      session_->RemoveDatabase(this);
      if (session_ != Owner()) RemoveFreeNotification(session_);
    }
    session_ = session;
    if (session != Owner()) FreeNotification(session);
    session->AddDatabase(this);
    try {
      // The name was checked against the former session and may collide in the new one. On a
      // collision it is cleared and the error passes on, while the new binding stays.
      CheckDatabaseNameUnique(databaseName_);
    } catch (...) {
      databaseName_.clear();
      throw;
    }
  }
  if (required) session_->SetActive(true);
}

void TCrvDatabase::CheckDatabaseNameUnique(const UnicodeString& name) {
  // Components without a name, or without a session, never collide.
  if (name.empty() || !session_) return;
  std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
  for (Int32 i = 0; i < session_->DatabaseCount(); ++i) {
    TCrvDatabase* other = session_->Databases(i);
    if (other == this || !SameName(other->GetDatabaseName(), name)) continue;
    // Two components may carry one name if both share handles; with one of them unshared it is a
    // duplicate.
    if (other->HandleShared && HandleShared) continue;
    // A temporary component with RefCount 0 is deleted below to free the name; with RefCount 1 it
    // still blocks it.
    if (!other->Temporary || other->RefCount != 0)
      CrvDatabaseError(fw::Format(u"Duplicate database name '%s'", {name}), this);
    // An unused on-demand component gives way to the named one.
    delete other;
    // The deleted component's destructor took it out of the list being walked, so the index may
    // not be used further.
    return;
  }
}

// ---- Engine session -----------------------------------------------------------------------

void TCrvDatabase::CreateEngineSession() {
  // Copies the settings as they stand now and touches no file yet; a later change to these
  // properties does not reach this engine session.
  auto session = std::make_unique<TCrvLocalSession>();
  session->DatabaseName = databaseName_;
  session->DatabaseFileName = databaseFileName_;
  session->Password.Password = fw::os::WideToAnsi(Password);
  session->Password.CipherID = CipherID;
  session->PageSize = PageSize;
  session->PagesPerExtent = PagesPerExtent;
  session->MaxConnections = MaxConnections;
  session->ReadOnly = readOnly_;
  session->Exclusive = Exclusive;
  session->MultiUser = MultiUser;
  borrowedHandle_ = false;
  if (MultiUser) session->SessionName = sessionName_;
  ownSession_ = std::move(session);
  engineSession_ = ownSession_.get();
}

void TCrvDatabase::FreeEngineSession() {
  // Held in a local so that the members are already empty while borrowers close, and so that the
  // session is freed even if disconnecting throws.
  std::unique_ptr<TCrvLocalSession> session = std::move(ownSession_);
  engineSession_ = nullptr;
  if (!session) return;
  // Components that borrowed this handle must not keep it past its end.
  if (session_) {
    // Runs backwards and tests the index again, as closing a borrower may shorten the list. If it
    // falls from 4 to 2 at index 3, index 2 is skipped and the walk goes on at 1.
    for (Int32 i = session_->DatabaseCount() - 1; i >= 0; --i) {
      if (i >= session_->DatabaseCount()) continue;
      TCrvDatabase* other = session_->Databases(i);
      if (other != this && other->borrowedHandle_ && other->engineSession_ == session.get()) other->Close();
    }
  }
  // Comes after the borrowers have let go of the handle.
  session->SetConnected(false);
}

void TCrvDatabase::ConnectEngineSession() {
  for (;;) {
    // A new engine session for each attempt, because the password is copied in at creation and
    // AskPassword may have changed it.
    CreateEngineSession();
    if (!engineSession_) CrvDatabaseError(u"Database open error", this);
    try {
      engineSession_->SetConnected(true);
      return;
    } catch (const ECrvException& e) {
      // A failure while cleaning up is swallowed so that the caller sees the connect error itself.
      try {
        FreeEngineSession();
      } catch (...) {
      }
      // One error code leads to the password question; a refusal, or another code, passes the
      // error on and leaves the database closed.
      if (e.NativeError != 30445 || !AskPassword()) throw;
    } catch (...) {
      try {
        FreeEngineSession();
      } catch (...) {
      }
      throw;
    }
  }
}

// ---- Open and close -----------------------------------------------------------------------

void TCrvDatabase::Open() {
  if (engineSession_) return;
  if (!ComponentState().Contains(fw::TComponentStateFlag::csDesigning)) {
    OpenInSession();
    return;
  }
  // In the designer an error is shown instead of thrown, so a caller there cannot take a return
  // from Open as success.
  try {
    OpenInSession();
  } catch (const fw::Exception& e) {
    CrvUserInterface().ShowMessageBox(TCrvMessageKind::mkError, e.Message(), TCrvMessageButtons::mbOK);
  }
}

void TCrvDatabase::OpenInSession() {
  if (databaseName_.empty() && !Temporary) CrvDatabaseError(u"Database name missing", this);
  BindSessionComponent(true);
  // A borrowed handle skips the file check, the repair question, the copying back of settings and
  // the open event: the component that owns it went through them.
  if (HandleShared) {
    // This component holds no handle yet: the one found is another component's.
    if (TCrvLocalSession* shared = session_->FindSharedHandle(databaseName_)) {
      engineSession_ = shared;
      borrowedHandle_ = true;
      return;
    }
  }
  TCrvSessionLockScope lock(*session_);
  // The replacement is tried when the file is missing; if it succeeds, opening goes on as though
  // the file had been there.
  if (!Temporary && !IsStoreName(databaseName_) && !fw::os::FileExists(databaseFileName_) &&
      !FinishDatabaseFileReplacement(databaseFileName_))
    CrvDatabaseError(fw::Format(u"Database file '%s' does not exist", {databaseFileName_}), this);
  ConnectEngineSession();
  try {
    if (ownSession_->NeedsRepair && !SilentMode && !GetCrvDesignMode()) {
      // Starts at the current version, so a store without a disk page manager gets the repair
      // question and not the conversion notice.
      double version = kCrvFormatVersion;
      if (auto* disk = dynamic_cast<TCrvDiskDatabaseData*>(ownSession_->DatabaseData()))
        if (TCrvDiskPageManager* manager = disk->GetDiskPageManager()) version = manager->GetHeader().Version;
      const bool rebuild = version < kCrvOldFormatVersion ? AnnounceConversion() : AskRepair();
      if (rebuild) {
        // The engine session lets go of the file before the rebuild; a new one is connected
        // afterwards.
        FreeEngineSession();
        UnicodeString message;
        {
          // Repair and conversion questions raised while the rebuild runs are answered with no, so
          // it cannot start a second one inside itself.
          TFlagScope questions(noRepairQuestions_, true);
          try {
            message = RepairDatabase();
          } catch (...) {
            throw ECrvException(20238, kConversionFailed);
          }
        }
        if (!message.empty())
          CrvUserInterface().ShowMessageBox(TCrvMessageKind::mkWarning, message, TCrvMessageButtons::mbOK);
        ConnectEngineSession();
      }
    }
  } catch (...) {
    try {
      FreeEngineSession();
    } catch (...) {
    }
    throw;
  }
  // From here the properties take over what the engine session really uses. In design mode the
  // read-only setting is left as the user entered it.
  if (!GetCrvDesignMode()) readOnly_ = ownSession_->ReadOnly;
  CipherID = ownSession_->Password.CipherID;
  // The engine session keeps the cipher it was given; the file knows the one it uses.
  if (auto* disk = dynamic_cast<TCrvDiskDatabaseData*>(ownSession_->DatabaseData()))
    if (TCrvDiskPageManager* manager = disk->GetDiskPageManager()) CipherID = manager->CipherID();
  PageSize = ownSession_->PageSize;
  PagesPerExtent = ownSession_->PagesPerExtent;
  MaxConnections = ownSession_->MaxConnections;
  // What a copy, import or restructure of a process that stopped part-way left behind
  // goes now; the tables it worked on are whole under their names.
  if (!Temporary && !readOnly_ && !ownSession_->ReadOnly && !IsStoreName(databaseName_)) DropUnfinishedTables(*this);
  session_->DatabaseEvent(deOpen, this);
}

void TCrvDatabase::Close() {
  // The second test stops a Close called from the event or from a closing data set from running
  // the sequence again.
  if (!engineSession_ || closing_) return;
  TFlagScope closing(closing_, true);
  if (session_) session_->DatabaseEvent(deClose, this);
  CloseDataSets();
  // A borrowed handle is merely forgotten; disconnecting it is up to the component that owns it.
  if (borrowedHandle_) {
    borrowedHandle_ = false;
  } else {
    FreeEngineSession();
  }
  engineSession_ = nullptr;
  RefCount = 0;
}

void TCrvDatabase::AddDataSet(TCrvDataSetClient* dataSet) {
  // Null and repeated registrations are ignored, so one removal is enough to take a data set out.
  if (dataSet && std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end())
    dataSets_.push_back(dataSet);
}

void TCrvDatabase::RemoveDataSet(TCrvDataSetClient* dataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

void TCrvDatabase::CloseDataSets() {
  // Queries first, each search from the start; a data set that does not leave the list as
  // it closes is taken out here, so that the loops end.
  for (;;) {
    auto it = std::find_if(dataSets_.begin(), dataSets_.end(),
                           [](TCrvDataSetClient* d) { return d->IsQueryDataSet(); });
    if (it == dataSets_.end()) break;
    TCrvDataSetClient* query = *it;
    query->CloseDataSet();
    RemoveDataSet(query);
  }
  while (!dataSets_.empty()) {
    // Read anew each round, since closing one data set may take others out of the list.
    TCrvDataSetClient* last = dataSets_.back();
    last->CloseDataSet();
    RemoveDataSet(last);
  }
}

// ---- Questions ----------------------------------------------------------------------------

bool TCrvDatabase::AskPassword() {
  if (OnPassword) {
    // The handler has to set this to true for another attempt; left alone, the connect error
    // passes on. A handler is asked even in silent mode.
    bool cont = false;
    OnPassword(this, cont);
    return cont;
  }
  if (SilentMode) return false;
  return CrvUserInterface().AskPassword(*this, u"");
}

bool TCrvDatabase::AskRepair() {
  // Set while RepairDatabase runs; it goes before the handler, which is not called then.
  if (noRepairQuestions_) return false;
  if (OnNeedRepair) {
    bool doRepair = false;
    OnNeedRepair(this, doRepair);
    return doRepair;
  }
  return CrvUserInterface().ShowMessageBox(TCrvMessageKind::mkConfirmation,
                                       u"Database file was not correctly closed last time. Do you want to repair it?",
                                       TCrvMessageButtons::mbYesNo) == TCrvMessageResult::mrYes;
}

bool TCrvDatabase::AnnounceConversion() {
  if (noRepairQuestions_) return false;
  CrvUserInterface().ShowMessageBox(
      TCrvMessageKind::mkInformation,
      u"Database file you are opening is of old format. It will be converted to the current Corvasta format now. "
      u"It is recommended to make a backup of the database before continuing.",
      TCrvMessageButtons::mbOK);
  // The user is told but not asked: the conversion follows once the message is closed.
  return true;
}

// ---- Database operations ------------------------------------------------------------------

void TCrvDatabase::CreateDatabase() {
  if (databaseName_.empty() && !Temporary) CrvDatabaseError(u"Database name missing", this);
  BindSessionComponent(true);
  CheckInactive();
  TCrvSessionLockScope lock(*session_);
  CreateEngineSession();
  if (!engineSession_) CrvDatabaseError(u"Cannot create database", this);
  try {
    ownSession_->CreateDatabase();
  } catch (...) {
    try {
      FreeEngineSession();
    } catch (...) {
    }
    throw;
  }
  // The new database is left closed, so using it takes a separate Open.
  FreeEngineSession();
}

bool TCrvDatabase::DatabaseFileExists() const { return fw::os::FileExists(databaseFileName_); }

void TCrvDatabase::GetTableNames(fw::TStrings& list) {
  // A database that was closed is closed again afterwards, and errors from opening, listing or
  // closing stay here.
  const bool wasConnected = GetConnected();
  try {
    if (!wasConnected) Open();
    if (engineSession_) engineSession_->GetTableNames(list);
  } catch (...) {
    // The list keeps what it has.
  }
  if (!wasConnected) {
    try {
      Close();
    } catch (...) {
    }
  }
}

bool TCrvDatabase::TableExists(const UnicodeString& tableName) {
  // Unlike GetTableNames, this leaves a database it opened open.
  if (!GetConnected()) Open();
  return engineSession_ ? engineSession_->TableExists(tableName) : false;
}

bool TCrvDatabase::GetInTransaction() const { return engineSession_ && engineSession_->InTransaction; }

fw::Int64 TCrvDatabase::GetTransactionPageBytes() const {
  if (!GetInTransaction()) return 0;
  const TCrvDatabaseData* data = engineSession_->DatabaseData();
  if (!data || !data->PageManager) return 0;
  const TCrvPageManager& pages = *data->PageManager;
  // Three changed pages of 4096 bytes give 12288. The count is widened first: 600000 such pages
  // make 2457600000 bytes, more than 32 signed bits hold.
  return fw::Int64{pages.ChangedPageCount(engineSession_->SessionID)} * pages.PageSize;
}

void TCrvDatabase::StartTransaction() {
  CheckActive();
  if (GetInTransaction()) throw fw::EDatabaseError(u"Database is already within a transaction");
  engineSession_->StartTransaction();
}

void TCrvDatabase::Commit(bool flush) {
  CheckActive();
  engineSession_->Commit(flush);
}

void TCrvDatabase::Rollback() {
  CheckActive();
  engineSession_->Rollback();
}

void TCrvDatabase::DeleteDatabaseFile() {
  if (databaseName_.empty() && !Temporary) CrvDatabaseError(u"Database name missing", this);
  BindSessionComponent(true);
  CheckInactive();
  fw::os::DeleteFile(databaseFileName_);
}

void TCrvDatabase::TruncateDatabase() {
  if (databaseName_.empty() && !Temporary) CrvDatabaseError(u"Database name missing", this);
  BindSessionComponent(true);
  // Truncation does its own open and close, so a database already in use is refused rather than
  // closed under its data sets.
  CheckInactive();
  Open();
  try {
    engineSession_->TruncateDatabaseFile();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

}  // namespace crv
