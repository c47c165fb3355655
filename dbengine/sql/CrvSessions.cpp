#include "dbengine/sql/CrvSessions.h"

#include <utility>
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "dbengine/core/CrvConstraintManager.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvDataSetSearch.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvStreaming.h"
#include "dbengine/storage/CrvDatabaseFile.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/db/DBError.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

// A name is mostly looked up as it was given: the same units need no locale compare.
bool SameName(const UnicodeString& a, const UnicodeString& b) { return a == b || fw::os::CompareText(a, b, true) == 0; }

struct TProcessObjects {
  std::unique_ptr<TCrvSessionList> Sessions;
  std::unique_ptr<TCrvSessionComponentManager> DefaultInstance;
  TCrvSessionComponentManager* Current = nullptr;
  // Set once the list and its default session are complete, cleared before they go: every
  // open asks whether the engine is started, and after start-up the answer needs no lock.
  std::atomic<bool> SessionsReady{false};
};

TProcessObjects& Process() {
  static TProcessObjects objects;
  return objects;
}

}  // namespace

// ---- Errors -------------------------------------------------------------------------------

namespace {

UnicodeString EngineErrorText(Int32 code, const UnicodeString& text) {
  switch (code) {
    case -1: return u"Error adding record";
    case -2: return u"Error updating record";
    case -3: return u"Error deleting record";
    case -4: return u"Error updating record - record was modified by other process";
    case -5: return u"Error deleting record - record was modified by other process";
    case -6: return u"Error updating record - record was deleted by other process";
    case -7: return u"Error deleting record - record was deleted by other process";
    case -8: return text;
    case -9: return u"Cannot update record in temporary mode";
    case -10: return u"Cannot delete record in temporary mode";
    case -11: return u"Cannot cancel operation in temporary mode";
    case -12: return u"Record is locked";
    case -13: return u"Table is locked";
    default: return {};
  }
}

UnicodeString DecimalText(Int32 value) {
  const std::string digits = std::to_string(value);
  return UnicodeString(digits.begin(), digits.end());
}

}  // namespace

ECrvEngineError::ECrvEngineError(Int32 errorCode, const UnicodeString& text)
    : fw::EDatabaseError(u"Corvasta Engine Error # " + DecimalText(errorCode) + u" " + EngineErrorText(errorCode, text)),
      ErrorCode(errorCode),
      ErrorText(EngineErrorText(errorCode, text)) {}

void CheckEngineResult(Int32 code, const UnicodeString& text) {
  if (code != 0) throw ECrvEngineError(code, text);
}

void CrvDatabaseError(const UnicodeString& message, const fw::TComponent* component) {
  fw::DatabaseError(message, component);
}

// ---- Engine instance ----------------------------------------------------------------------

void EnsureDefaultEngineInstance() {
  if (!Process().DefaultInstance) Process().DefaultInstance = std::make_unique<TCrvSessionComponentManager>();
  Process().Current = Process().DefaultInstance.get();
}

TCrvSessionComponentManager* GetDefaultEngineInstance() {
  if (!Process().DefaultInstance) throw ECrvException(20007, u"Database Engine is not initialized");
  return Process().DefaultInstance.get();
}

void ReleaseDefaultEngineInstance() {
  if (Process().Current == Process().DefaultInstance.get()) Process().Current = nullptr;
  Process().DefaultInstance.reset();
}

TCrvSessionComponentManager* CurrentEngineInstance() { return Process().Current; }

std::recursive_mutex& CrvSessionLock() {
  static std::recursive_mutex lock;
  return lock;
}

// ---- Session ------------------------------------------------------------------------------

fw::TComponent* TCrvSession::ValidateAutoSessionName(fw::TComponent* owner, bool enabling, const TCrvSession* self) {
  if (!owner) return owner;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TCrvSession*>(owner->Components(i));
    if (!other || other == self) continue;
    if (enabling)
      CrvDatabaseError(u"Cannot enable AutoSessionName property with more than one session on a form or data-module",
                       self);
    if (other->autoSessionName_)
      CrvDatabaseError(fw::Format(u"Cannot add a session to the form or data-module while session '%s' has "
                                  u"AutoSessionName enabled",
                                  {other->Name()}),
                       self);
  }
  return owner;
}

TCrvSession::TCrvSession(fw::TComponent* owner) : fw::TComponent(ValidateAutoSessionName(owner, false, nullptr)) {
  if (!CrvSessions()) CrvSessionsInitialize();
  CrvSessions()->AddSession(this);
}

TCrvSession::~TCrvSession() {
  try {
    SetActive(false);
  } catch (...) {
    // A database that fails to close must not keep the session alive.
  }
  if (autoSessionNumber_ >= 0 && CrvSessions()) CrvSessions()->ReleaseAutoSessionNumber(autoSessionNumber_);
  if (CrvSessions()) CrvSessions()->RemoveSession(this);
  databases_.clear();
}

void TCrvSession::Loaded() {
  fw::TComponent::Loaded();
  readRenamed_.clear();
  // The names go to the owner's components once the whole read set its values (what a
  // name set while reading would give them is left to here, so that a read that fails
  // before changes none of them); each changed is kept to be put back.
  if (autoSessionName_) UpdateOwnerSessionNames(&readRenamed_);
  // The held-back value is used once: a later read that does not set it opens nothing.
  if (std::exchange(streamedActive_, false)) SetActive(true);
}

// A read that failed: the Active it held back for Loaded goes with it, and the owner's
// components get back the session names its Loaded changed, the last changed first.
void TCrvSession::EndLoading() {
  streamedActive_ = false;
  fw::TComponent::EndLoading();
  std::vector<TRenamed> renamed;
  renamed.swap(readRenamed_);
  for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
    try {
      if (auto* dataSet = dynamic_cast<TCrvDataSetClient*>(it->Component)) dataSet->SetSessionName(it->SessionName);
      else if (auto* database = dynamic_cast<TCrvDatabase*>(it->Component)) database->PutBackBinding(it->Binding);
    } catch (const fw::Exception&) {
      // One that refuses (opened meanwhile) keeps the name: the read's own error is the one to report.
    }
  }
}

void TCrvSession::ReadCommitted() {
  fw::TComponent::ReadCommitted();
  readRenamed_.clear();
}

void TCrvSession::CheckReadChange(const UnicodeString& property) const {
  fw::TComponent::CheckReadChange(property);
  if (GetActive() &&
      (fw::SameText(property, u"SessionName") || (fw::SameText(property, u"AutoSessionName") && !autoSessionName_)))
    CrvDatabaseError(u"Cannot perform this operation on an active session", this);
}

void TCrvSession::SetName(const UnicodeString& newName) {
  fw::TComponent::SetName(newName);
  if (autoSessionName_) MakeAutoSessionName();
}

void TCrvSession::Notification(fw::TComponent* component, fw::TOperation operation) {
  fw::TComponent::Notification(component, operation);
  if (operation == fw::TOperation::opRemove)
    std::erase_if(readRenamed_, [component](const TRenamed& renamed) { return renamed.Component == component; });
  if (!autoSessionName_ || operation != fw::TOperation::opInsert || component == this) return;
  if (auto* dataSet = dynamic_cast<TCrvDataSetClient*>(component)) {
    if (!SameName(dataSet->GetSessionName(), sessionName_)) dataSet->SetSessionName(sessionName_);
  } else if (auto* database = dynamic_cast<TCrvDatabase*>(component)) {
    database->SetSessionName(sessionName_);
  }
}

void TCrvSession::SetActive(bool value) {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (value == GetActive()) return;
  std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
  StartSession(value);
}

void TCrvSession::StartSession(bool value) {
  if (value) {
    if (OnStartup) OnStartup(this);
    if (sessionName_.empty()) CrvDatabaseError(u"Session name missing", this);
    TCrvSession* defaultSession = CrvDefaultSession();
    if (!isDefault_ && defaultSession && !defaultSession->GetActive()) defaultSession->SetActive(true);
    if (isDefault_) {
      EnsureDefaultEngineInstance();
      engineInstance_ = GetDefaultEngineInstance();
    } else {
      ownInstance_ = std::make_unique<TCrvSessionComponentManager>();
      engineInstance_ = ownInstance_.get();
    }
    Process().Current = engineInstance_;
    return;
  }
  Process().Current = engineInstance_;
  // Components leave the list as they are freed; walk it from the end.
  for (std::size_t i = databases_.size(); i > 0; --i) {
    if (i > databases_.size()) continue;
    TCrvDatabase* database = databases_[i - 1];
    if (database->Temporary) {
      delete database;
    } else {
      database->Close();
    }
  }
  if (isDefault_) {
    ReleaseDefaultEngineInstance();
  } else {
    ownInstance_.reset();
    TCrvSession* defaultSession = CrvDefaultSession();
    Process().Current = defaultSession ? defaultSession->engineInstance_ : nullptr;
  }
  engineInstance_ = nullptr;
}

void TCrvSession::SetSessionName(const UnicodeString& value) {
  if (autoSessionName_ && !updatingAutoName_)
    CrvDatabaseError(u"Cannot modify SessionName while AutoSessionName is enabled", this);
  CheckInactive();
  if (!value.empty()) {
    TCrvSession* other = CrvSessions() ? CrvSessions()->FindSession(value) : nullptr;
    if (other && other != this) CrvDatabaseError(fw::Format(u"Duplicate session name '%s'", {value}), this);
  }
  sessionName_ = value;
}

void TCrvSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (value) {
    CheckInactive();
    ValidateAutoSessionName(Owner(), true, this);
    // The session list's own lock guards the numbers in use.
    autoSessionNumber_ = CrvSessions()->TakeAutoSessionNumber();
    autoSessionName_ = true;
    try {
      MakeAutoSessionName();
    } catch (...) {
      CrvSessions()->ReleaseAutoSessionNumber(autoSessionNumber_);
      autoSessionNumber_ = -1;
      autoSessionName_ = false;
      throw;
    }
    return;
  }
  if (autoSessionNumber_ >= 0) {
    CrvSessions()->ReleaseAutoSessionNumber(autoSessionNumber_);
    autoSessionNumber_ = -1;
  }
  autoSessionName_ = false;
}

void TCrvSession::MakeAutoSessionName() {
  struct TFlag {
    bool& flag;
    explicit TFlag(bool& f) : flag(f) { flag = true; }
    ~TFlag() { flag = false; }
  } updating(updatingAutoName_);
  SetSessionName(fw::Format(u"%s_%d", {Name(), autoSessionNumber_ + 1}));
  // While the session is read its Loaded gives the names.
  if (!ComponentState().Contains(fw::TComponentStateFlag::csLoading)) UpdateOwnerSessionNames();
}

void TCrvSession::UpdateOwnerSessionNames(std::vector<TRenamed>* changed) {
  fw::TComponent* owner = Owner();
  if (!owner) return;
  // Each is kept before its setter runs: one that refuses may have changed part of its
  // binding (a database whose name is taken in this session loses the name).
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    fw::TComponent* component = owner->Components(i);
    if (auto* dataSet = dynamic_cast<TCrvDataSetClient*>(component)) {
      if (SameName(dataSet->GetSessionName(), sessionName_)) continue;
      if (changed) changed->push_back({component, dataSet->GetSessionName(), {}});
      dataSet->SetSessionName(sessionName_);
    } else if (auto* database = dynamic_cast<TCrvDatabase*>(component)) {
      if (SameName(database->GetSessionName(), sessionName_)) continue;
      // One the read goes on in gives the binding it puts back itself, so that both put
      // back the same, in either order.
      if (changed) changed->push_back({component, {}, database->BindingBeforeRead()});
      database->SetSessionName(sessionName_);
    }
  }
}

void TCrvSession::LockSession() {
  CrvSessionLock().lock();
  if (!engineInstance_) {
    try {
      StartSession(true);
    } catch (...) {
      CrvSessionLock().unlock();
      throw;
    }
  }
  Process().Current = engineInstance_;
}

void TCrvSession::UnlockSession() { CrvSessionLock().unlock(); }

void TCrvSession::DatabaseEvent(TCrvDatabaseEvent event, TCrvDatabase* database) {
  if (OnDBNotify) OnDBNotify(event, database);
}

void TCrvSession::AddDatabase(TCrvDatabase* database) {
  databases_.push_back(database);
  DatabaseEvent(deAdd, database);
}

void TCrvSession::RemoveDatabase(TCrvDatabase* database) {
  {
    std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
    auto it = std::find(databases_.begin(), databases_.end(), database);
    if (it == databases_.end()) return;
    databases_.erase(it);
  }
  DatabaseEvent(deRemove, database);
}

TCrvDatabase* TCrvSession::FindDatabase(const UnicodeString& name) {
  std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
  return FindDatabaseLocked(name);
}

TCrvDatabase* TCrvSession::FindDatabaseLocked(const UnicodeString& name) const {
  for (TCrvDatabase* database : databases_) {
    if ((!database->GetDatabaseName().empty() || database->Temporary) && SameName(database->GetDatabaseName(), name))
      return database;
  }
  return nullptr;
}

TCrvDatabase* TCrvSession::FindDatabaseForOwner(const UnicodeString& name, fw::TComponent* owner) {
  std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
  return FindDatabaseForOwnerLocked(name, owner);
}

TCrvDatabase* TCrvSession::FindDatabaseForOwnerLocked(const UnicodeString& name, fw::TComponent* owner) const {
  if (owner) {
    for (TCrvDatabase* database : databases_) {
      if (database->Owner() == owner && database->HandleShared && SameName(database->GetDatabaseName(), name))
        return database;
    }
  }
  return FindDatabaseLocked(name);
}

TCrvLocalSession* TCrvSession::FindSharedHandle(const UnicodeString& name) {
  std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
  for (TCrvDatabase* database : databases_) {
    if (database->GetConnected() && database->HandleShared && SameName(database->GetDatabaseName(), name))
      return database->GetEngineSession();
  }
  return nullptr;
}

TCrvDatabase* TCrvSession::OpenDatabase(const UnicodeString& name, fw::TComponent* owner) {
  TCrvSessionLockScope lock(*this);
  // The scope holds the session lock: the search needs no nested take of it.
  TCrvDatabase* database = FindDatabaseForOwnerLocked(name, owner);
  std::unique_ptr<TCrvDatabase> created;
  if (!database) {
    created = std::make_unique<TCrvDatabase>(this);
    created->SetDatabaseName(name);
    created->SetKeepConnection(keepConnections_);
    created->Temporary = true;
    created->SilentMode = true;
    database = created.get();
  }
  database->Open();
  ++database->RefCount;
  created.release();  // owned by this session from now on
  return database;
}

void TCrvSession::CloseDatabase(TCrvDatabase* database) {
  if (!database) return;
  if (database->RefCount > 0) --database->RefCount;
  if (database->RefCount != 0 || database->GetKeepConnection()) return;
  // A component whose own Close or destruction let the data set go ends by itself: closing
  // it again would repeat its close, freeing it would pull it from under that Close.
  if (database->GetClosing() || database->ComponentState().Contains(fw::TComponentStateFlag::csDestroying)) return;
  if (!database->Temporary) {
    database->Close();
  } else {
    delete database;
  }
}

void TCrvSession::CheckInactive() {
  if (GetActive()) CrvDatabaseError(u"Cannot perform this operation on an active session", this);
}

// ---- Session list -------------------------------------------------------------------------

TCrvSessionList::TCrvSessionList() = default;

TCrvSessionList::~TCrvSessionList() { FreeSessions(); }

void TCrvSessionList::AddSession(TCrvSession* session) {
  std::lock_guard<std::mutex> lock(lock_);
  if (sessions_.empty()) {
    session->isDefault_ = true;
    default_ = session;
  }
  sessions_.push_back(session);
}

void TCrvSessionList::RemoveSession(TCrvSession* session) {
  std::lock_guard<std::mutex> lock(lock_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  if (default_ == session) default_ = nullptr;
}

TCrvSession* TCrvSessionList::FindSession(const UnicodeString& name) {
  std::lock_guard<std::mutex> lock(lock_);
  if (name.empty()) return default_;
  for (TCrvSession* session : sessions_) {
    if (SameName(session->GetSessionName(), name)) return session;
  }
  return nullptr;
}

TCrvSession* TCrvSessionList::GetSession(const UnicodeString& name) {
  TCrvSession* session = FindSession(name);
  if (!session) throw ECrvException(20002, u"Invalid session name '%s'", {name});
  return session;
}

void TCrvSessionList::FreeSessions() {
  // Each session is freed outside the list's lock: its deactivation takes the session lock,
  // which other threads hold while they look sessions up.
  for (;;) {
    TCrvSession* session = nullptr;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (sessions_.empty()) return;
      session = sessions_.back();
    }
    delete session;  // leaves the list on the way
    RemoveSession(session);
  }
}

Int32 TCrvSessionList::Count() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<Int32>(sessions_.size());
}

TCrvSession* TCrvSessionList::Sessions(Int32 index) {
  std::lock_guard<std::mutex> lock(lock_);
  return sessions_.at(static_cast<std::size_t>(index));
}

TCrvSession* TCrvSessionList::DefaultSession() {
  std::lock_guard<std::mutex> lock(lock_);
  return default_;
}

Int32 TCrvSessionList::TakeAutoSessionNumber() {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  const auto number = static_cast<std::size_t>(it - autoNumbers_.begin());
  if (number == autoNumbers_.size()) autoNumbers_.push_back(false);
  autoNumbers_[number] = true;
  return static_cast<Int32>(number);
}

void TCrvSessionList::ReleaseAutoSessionNumber(Int32 number) {
  std::lock_guard<std::mutex> lock(lock_);
  if (number >= 0 && static_cast<std::size_t>(number) < autoNumbers_.size())
    autoNumbers_[static_cast<std::size_t>(number)] = false;
}

// ---- Process-wide objects -----------------------------------------------------------------

TCrvSession* FindAutoSession(fw::TComponent* owner) {
  if (!owner) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TCrvSession*>(owner->Components(i));
    if (session && session->GetAutoSessionName()) return session;
  }
  return nullptr;
}

namespace {

// A program that ends without shutting the engine down: the sessions close their databases
// while what they release is still there. The objects of the process made before this ran
// for the first time (the stores' list, the lock, these) go only after it.
void ShutDownAtExit() {
  if (Process().Sessions) CrvSessionsFinalize();
}

}  // namespace

void CrvSessionsInitialize() {
  if (Process().SessionsReady.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
  if (Process().Sessions) return;
  CrvRegisterStreamClasses();
  CrvInitEngineDatabases();
  // Indexes created through the engine imply the constraints this layer names.
  AddIndexConstraintService() = [](const TCrvIndexDef& index, TCrvConstraintDefs& list) -> TCrvConstraintDef* {
    const Int32 before = list.GetCount();
    AddIndexConstraint(index, list);
    return list.GetCount() > before ? list.GetItem(list.GetCount() - 1) : nullptr;
  };
  // Every data set's provider statements run through a temporary query, from the start and
  // not only once some query has been made.
  ProviderStatementRunner() = RunProviderStatement;
  SetCrvDesignMode(false);
  Process().Sessions = std::make_unique<TCrvSessionList>();
  auto* session = new TCrvSession(nullptr);
  session->SetSessionName(u"Default");
  Process().SessionsReady.store(true, std::memory_order_release);
  static const bool shutDownAtExit = std::atexit(ShutDownAtExit) == 0;
  (void)shutDownAtExit;
}

void CrvSessionsFinalize() {
  {
    std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
    Process().SessionsReady.store(false, std::memory_order_release);
    if (Process().Sessions) {
      // The sessions still look the list up while they go.
      Process().Sessions->FreeSessions();
      Process().Sessions.reset();
    }
  }
  CrvFreeEngineDatabases();
}

TCrvSessionList* CrvSessions() { return Process().Sessions.get(); }

TCrvSession* CrvDefaultSession() { return Process().Sessions ? Process().Sessions->DefaultSession() : nullptr; }

}  // namespace crv
