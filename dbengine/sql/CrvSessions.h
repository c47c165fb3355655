// Session components of the engine's component layer and its process-wide objects.
//
// Database components and data sets meet in a session component: it keeps the list of its
// database components, opens one on demand for a data set that names a database nobody
// declared, and closes it again when the last data set lets go. Every session of the
// process is kept in the session list; the first one, created at start-up and named
// "Default", serves every component without a session name.
//
// Start-up (CrvSessionsInitialize, before any component exists): the process-wide database
// data list with the MEMORY and TEMP stores, then the session list and the default
// session. Shut-down (CrvSessionsFinalize): every session, then every database data object
// (an error freeing an in-memory store's tables passes on once everything is freed).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/rtl/Components.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace crv {

using fw::Int32;
using fw::UnicodeString;

class TCrvDatabase;
class TCrvSession;

// ---- Errors -------------------------------------------------------------------------------

// A failed edit, cancel, post or delete of an engine cursor (its result codes -1 to -13).
// The message is "Corvasta Engine Error # <code> <ErrorText>".
class ECrvEngineError : public fw::EDatabaseError {
 public:
  // ErrorText by code; text is used only for -8 (other codes outside -1..-13: empty).
  ECrvEngineError(Int32 errorCode, const UnicodeString& text);

  Int32 ErrorCode;
  UnicodeString ErrorText;
};

// Raises ECrvEngineError(code, text) unless code is 0.
void CheckEngineResult(Int32 code, const UnicodeString& text);

// The component layer's own errors: EDatabaseError with "<component name>: " in front of
// message when component has a name.
[[noreturn]] void CrvDatabaseError(const UnicodeString& message, const fw::TComponent* component = nullptr);

// ---- Data sets ------------------------------------------------------------------------------

// What sessions and database components need of a data set (the engine's data sets
// implement it): its session name, which a session with AutoSessionName sets, whether it is
// a query, and closing it when its database component closes.
class TCrvDataSetClient {
 public:
  virtual ~TCrvDataSetClient() = default;
  virtual UnicodeString GetSessionName() const = 0;
  virtual void SetSessionName(const UnicodeString& value) = 0;
  // Query components are closed (and unprepared) before the other data sets.
  virtual bool IsQueryDataSet() const { return false; }
  // Closes the data set, which leaves its database component's list on the way
  // (TCrvDatabase::RemoveDataSet).
  virtual void CloseDataSet() = 0;
};

// ---- Engine instance ------------------------------------------------------------------------

// Marks a session as active. The default session shares one process-wide instance; every
// other session makes its own when activated.
class TCrvSessionComponentManager : public fw::TObject {};

// What binds a database component to a session: the session, its name and the database's
// name.
struct TCrvDatabaseBinding {
  TCrvSession* Session = nullptr;
  UnicodeString SessionName;
  UnicodeString DatabaseName;
};

// Makes the process-wide instance once and makes it current.
void EnsureDefaultEngineInstance();
// The process-wide instance; ECrvException 20007 "Database Engine is not initialized" when
// absent.
TCrvSessionComponentManager* GetDefaultEngineInstance();
void ReleaseDefaultEngineInstance();
// The instance of the session that last entered the session lock (null when none).
TCrvSessionComponentManager* CurrentEngineInstance();

// ---- Session ----------------------------------------------------------------------------

// Database events of a session: after a component opened, before it closes, when one joins
// and when one leaves the session's database list.
enum TCrvDatabaseEvent : Int32 { deOpen = 0, deClose = 1, deAdd = 2, deRemove = 3 };
using TCrvDatabaseEventHandler = std::function<void(TCrvDatabaseEvent event, TCrvDatabase* database)>;

class TCrvSession : public fw::TComponent {
 public:
  // Raises when owner already holds a session with AutoSessionName on; joins the session
  // list (the first session there is the default one).
  explicit TCrvSession(fw::TComponent* owner);
  // Deactivates, leaves the session list; its database components stay with their owners.
  ~TCrvSession() override;

  void Loaded() override;
  // A read that failed: also the session names its Loaded gave the owner's data sets and
  // database components, put back.
  void EndLoading() override;
  void ReadCommitted() override;
  // A read over an active session refuses another name (the setters refuse it too, only
  // after the values before it were set).
  void CheckReadChange(const UnicodeString& property) const override;
  void SetName(const UnicodeString& newName) override;

  bool GetActive() const { return engineInstance_ != nullptr; }
  void SetActive(bool value);
  bool GetAutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  bool GetKeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }
  const UnicodeString& GetSessionName() const { return sessionName_; }
  void SetSessionName(const UnicodeString& value);
  bool IsDefault() const { return isDefault_; }

  // Enters the process-wide session lock and makes this session's engine instance current,
  // activating the session first when needed (a failed activation leaves the lock again).
  void LockSession();
  void UnlockSession();

  // The database list (not owned).
  void AddDatabase(TCrvDatabase* database);
  void RemoveDatabase(TCrvDatabase* database);
  Int32 DatabaseCount() const { return static_cast<Int32>(databases_.size()); }
  TCrvDatabase* Databases(Int32 index) const { return databases_.at(static_cast<std::size_t>(index)); }
  // Under the session lock: the first component of the list with that name (named, or
  // Temporary), compared case-insensitively; null when none.
  TCrvDatabase* FindDatabase(const UnicodeString& name);
  // The component owned by owner with HandleShared and that name first, else FindDatabase.
  TCrvDatabase* FindDatabaseForOwner(const UnicodeString& name, fw::TComponent* owner);
  // The engine session of the first connected HandleShared component of that name.
  class TCrvLocalSession* FindSharedHandle(const UnicodeString& name);
  // The component a data set uses: found, or created on demand (Temporary, silent, owned by
  // this session); opened, its RefCount incremented. A component made by a failing call is
  // freed again.
  TCrvDatabase* OpenDatabase(const UnicodeString& name, fw::TComponent* owner = nullptr);
  // A data set lets go: RefCount - 1; at 0 without KeepConnection a declared component
  // closes, one made on demand is freed.
  void CloseDatabase(TCrvDatabase* database);
  // "Cannot perform this operation on an active session" when active.
  void CheckInactive();
  // Raises the database event (for the database component).
  void DatabaseEvent(TCrvDatabaseEvent event, TCrvDatabase* database);

  fw::TNotifyEvent OnStartup;
  TCrvDatabaseEventHandler OnDBNotify;

 protected:
  void Notification(fw::TComponent* component, fw::TOperation operation) override;

 private:
  // FindDatabase for a caller that holds the session lock already.
  TCrvDatabase* FindDatabaseLocked(const UnicodeString& name) const;
  // FindDatabaseForOwner for a caller that holds the session lock already.
  TCrvDatabase* FindDatabaseForOwnerLocked(const UnicodeString& name, fw::TComponent* owner) const;
  friend class TCrvSessionList;
  void StartSession(bool value);
  void MakeAutoSessionName();
  // Gives the owner's data sets and database components the session's name; changed, when
  // given, collects each one changed with the name it had.
  // A component of the owner whose session name a read's Loaded changed, with the name a
  // data set had, or the binding a database had before the read.
  struct TRenamed {
    fw::TComponent* Component = nullptr;
    UnicodeString SessionName;
    TCrvDatabaseBinding Binding;
  };
  void UpdateOwnerSessionNames(std::vector<TRenamed>* changed = nullptr);
  static fw::TComponent* ValidateAutoSessionName(fw::TComponent* owner, bool enabling, const TCrvSession* self);

  std::unique_ptr<TCrvSessionComponentManager> ownInstance_;
  TCrvSessionComponentManager* engineInstance_ = nullptr;
  std::vector<TCrvDatabase*> databases_;
  UnicodeString sessionName_;
  bool keepConnections_ = true;
  bool autoSessionName_ = false;
  bool streamedActive_ = false;
  bool isDefault_ = false;
  bool updatingAutoName_ = false;
  Int32 autoSessionNumber_ = -1;
  // The owner's components whose session name the Loaded of a read changed, with the name
  // each had, until the read stands or failed.
  std::vector<TRenamed> readRenamed_;
};

// Every session of the process, behind its own lock.
class TCrvSessionList : public fw::TObject {
 public:
  TCrvSessionList();
  ~TCrvSessionList() override;

  // The first session added becomes the default one.
  void AddSession(TCrvSession* session);
  void RemoveSession(TCrvSession* session);
  // Empty name: the default session; else the first session of that name
  // (case-insensitive), or null.
  TCrvSession* FindSession(const UnicodeString& name);
  // FindSession; ECrvException 20002 "Invalid session name '%s'" when there is none.
  TCrvSession* GetSession(const UnicodeString& name);
  // Frees every session, the last first.
  void FreeSessions();
  Int32 Count();
  TCrvSession* Sessions(Int32 index);
  TCrvSession* DefaultSession();

  // Auto session numbers (under the session lock).
  Int32 TakeAutoSessionNumber();
  void ReleaseAutoSessionNumber(Int32 number);

 private:
  // Held only around the list's own fields, never while calling out: nothing takes it twice,
  // so a plain mutex serves (cheaper to take than a recursive one).
  std::mutex lock_;
  std::vector<TCrvSession*> sessions_;
  TCrvSession* default_ = nullptr;
  std::vector<bool> autoNumbers_;
};

// ---- Process-wide objects -----------------------------------------------------------------

// The component layer's start-up and shut-down (see the top of this file). Initialize does
// nothing when the layer already stands.
void CrvSessionsInitialize();
void CrvSessionsFinalize();

// The session list and the default session (null outside start-up and shut-down).
TCrvSessionList* CrvSessions();
TCrvSession* CrvDefaultSession();

// The process-wide re-entrant lock of every session component.
std::recursive_mutex& CrvSessionLock();

// Holds the session lock of a session component for a scope (LockSession/UnlockSession).
class TCrvSessionLockScope {
 public:
  explicit TCrvSessionLockScope(TCrvSession& session) : session_(session) { session_.LockSession(); }
  ~TCrvSessionLockScope() { session_.UnlockSession(); }
  TCrvSessionLockScope(const TCrvSessionLockScope&) = delete;
  TCrvSessionLockScope& operator=(const TCrvSessionLockScope&) = delete;

 private:
  TCrvSession& session_;
};

// The session among owner's components that has AutoSessionName on (null when none or no
// owner): components created on such an owner take its session name.
TCrvSession* FindAutoSession(fw::TComponent* owner);

}  // namespace crv
