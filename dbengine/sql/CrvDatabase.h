// The database component: names, creates, opens and closes one database (a file, or one of
// the process-wide stores "MEMORY" and "TEMP"). While connected it holds one engine session
// attached to the shared database data of its database; everything its data sets do reaches
// the database through that session. Opening asks for another password when the file
// refuses the one given, and rebuilds a file that was not closed correctly or is of the old
// format (after asking) before it is used.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/rtl/Components.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStrings;
}

namespace crv {

using fw::Byte;
using fw::TNotifyEvent;

class TCrvLocalSession;

// Long operations report progress; setting cont to false stops them cleanly.
using TCrvProgressEvent = std::function<void(fw::TObject* sender, Int32 percentDone, bool& cont)>;
// Asked when the file needs another password; cont true: try again with Password.
using TCrvPasswordEvent = std::function<void(fw::TObject* sender, bool& cont)>;
// Asked instead of the repair question.
using TCrvOnNeedRepairEvent = std::function<void(fw::TObject* sender, bool& doRepair)>;

// The engine's format version, as CurrentVersion shows it.
inline constexpr const char16_t* kCrvCurrentVersionText = u"6.08 ";

class TCrvDatabase : public fw::TComponent {
 public:
  // Bound to owner when it is a session, else to the default session.
  explicit TCrvDatabase(fw::TComponent* owner);
  // Closes, and leaves its session's database list.
  ~TCrvDatabase() override;

  void Loaded() override;
  // A read that failed: also the session binding and the names the read found, put back
  // as they were (its Loaded may have moved the component to another session, and a
  // refused binding clears the name).
  void EndLoading() override;
  void ReadCommitted() override;
  using TBinding = TCrvDatabaseBinding;
  // The binding as it was before a read that is going on set any of it (as it is now when
  // none is going on, or the read has not changed it).
  TBinding BindingBeforeRead() const;
  // Binds the database again as binding says, without the setters' side effects (they bind
  // by name, check the name against the others there and clear it when refused): to the
  // session, when it is still there.
  void PutBackBinding(const TBinding& binding);
  // A read over a connected database refuses another name, file or session (stored while
  // it is read, which the open connection does not follow; put back, the file would be
  // closed and opened again), and KeepConnection off where that closes it.
  void CheckReadChange(const UnicodeString& property) const override;

  // ---- Connection ----
  // Connects (see the class comment); nothing when connected.
  void Open();
  // Closes the data sets (queries first) and disconnects; nothing when closed.
  void Close();
  bool GetConnected() const { return engineSession_ != nullptr; }
  // Set while Close runs: the data sets it closes let go of the component then, and their
  // session must neither close it again nor free it under the running Close.
  bool GetClosing() const { return closing_; }
  // While loading: remembered for Loaded. Otherwise true opens, false closes.
  void SetConnected(bool value);
  // Creates the file DatabaseFileName with PageSize, PagesPerExtent, Password, CipherID
  // and MaxConnections; the component stays closed.
  void CreateDatabase();
  bool DatabaseFileExists() const;
  // Connects for the call when closed; errors leave list with what it has.
  void GetTableNames(fw::TStrings& list);
  // Connects (and stays connected); false without an engine session.
  bool TableExists(const UnicodeString& tableName);
  void StartTransaction();
  void Commit(bool flush = true);
  void Rollback();
  bool GetInTransaction() const;
  // The bytes of the pages the open transaction holds changed, which its commit writes
  // (0 outside a transaction): a writer of many rows commits in parts before they grow
  // past what it can afford to hold.
  fw::Int64 GetTransactionPageBytes() const;
  // Requires the component closed; the file's deletion is not checked.
  void DeleteDatabaseFile();
  // Requires the component closed; opens, cuts the unused pages off the end of the file,
  // closes again.
  void TruncateDatabase();

  // ---- Repair, compaction and conversion (the repair unit) ----
  // Rebuilds DatabaseFileName in place; the problems met (empty when all went well).
  UnicodeString RepairDatabase();
  bool CopyDatabaseTo(const UnicodeString& fileName, UnicodeString& message);
  bool CopyDatabase(const UnicodeString& fileName, UnicodeString& message, bool ignoreErrors,
                    const UnicodeString& password, Int32 cipherID, Int32 pageSize, Int32 pagesPerExtent,
                    Int32 maxConnections, TNotifyEvent onStart, TCrvProgressEvent onProgress, TNotifyEvent onEnd);
  void RepairStarted(fw::TObject* sender);
  void RepairProgress(fw::TObject* sender, Int32 percentDone, bool& cont);
  void RepairFinished(fw::TObject* sender);
  void CopyTableNotify(fw::TObject* sender);

  // ---- Properties ----
  UnicodeString GetCurrentVersion() const { return kCrvCurrentVersionText; }
  void SetCurrentVersion(const UnicodeString&) {}
  const UnicodeString& GetDatabaseFileName() const { return databaseFileName_; }
  void SetDatabaseFileName(const UnicodeString& value);
  const UnicodeString& GetDatabaseName() const { return databaseName_; }
  void SetDatabaseName(const UnicodeString& value);
  const UnicodeString& GetSessionName() const { return sessionName_; }
  void SetSessionName(const UnicodeString& value);
  bool GetKeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }

  bool Exclusive = false;
  UnicodeString Password;
  bool HandleShared = false;
  Int32 MaxConnections = 500;
  bool MultiUser = false;
  bool SilentMode = false;
  bool DisableTempFiles = false;
  Int32 PageSize = 4096;
  Int32 PagesPerExtent = 8;
  Byte CipherID = 0;

  TCrvPasswordEvent OnPassword;
  TCrvOnNeedRepairEvent OnNeedRepair;
  TNotifyEvent BeforeRepair, AfterRepair;
  TCrvProgressEvent OnRepairProgress;
  TNotifyEvent BeforeCompact, AfterCompact, BeforeChangePassword, AfterChangePassword, BeforeChangeDatabaseSettings,
      AfterChangeDatabaseSettings;
  TCrvProgressEvent OnCompactProgress, OnChangePasswordProgress, OnChangeDatabaseSettingsProgress;

  // ---- Session and data sets ----
  // The engine session while connected (own or borrowed), else null.
  TCrvLocalSession* GetEngineSession() const { return engineSession_; }
  // The bound session component (null before the first binding).
  TCrvSession* GetSession() const { return session_; }
  // Looks the session up by SessionName (required: 20002 for an unknown name, and the
  // session is activated), binds it and checks the name for duplicates there.
  void BindSessionComponent(bool required);
  // "Duplicate database name '%s'" when another component of the session has name (an
  // unused on-demand component gives way and is freed).
  void CheckDatabaseNameUnique(const UnicodeString& name);
  // When connected: in design mode Close, else "Cannot perform this operation on an open
  // database".
  void CloseBeforeChange();
  void CheckActive();    // "Cannot perform this operation on a closed database"
  void CheckInactive();  // "Cannot perform this operation on an open database"

  // The data sets holding this component open.
  void AddDataSet(TCrvDataSetClient* dataSet);
  void RemoveDataSet(TCrvDataSetClient* dataSet);
  Int32 DataSetCount() const { return static_cast<Int32>(dataSets_.size()); }
  TCrvDataSetClient* DataSets(Int32 index) const { return dataSets_.at(static_cast<std::size_t>(index)); }
  void CloseDataSets();

  // Made on demand by a session for a data set.
  bool Temporary = false;
  // Data sets that opened it through their session (reset by Close).
  Int32 RefCount = 0;
  // The wait window of a running repair.
  std::unique_ptr<TCrvWaitWindow> WaitWindow;

  // ---- Steps of Open (also used by the repair unit) ----
  // A new engine session filled from the component's settings.
  void CreateEngineSession();
  void FreeEngineSession();
  // The answers to the questions Open asks.
  bool AskPassword();
  bool AskRepair();
  bool AnnounceConversion();
  bool GetNoRepairQuestions() const { return noRepairQuestions_; }

 protected:
  void Notification(fw::TComponent* component, fw::TOperation operation) override;

 private:
  void ConnectEngineSession();
  void OpenInSession();
  // Keeps the binding as it is before a read changes it, once per read.
  void KeepBindingForRead();

  // The binding before the read, from the first value a read sets or its Loaded until the
  // read stands or failed.
  std::unique_ptr<TBinding> readBinding_;

  std::unique_ptr<TCrvLocalSession> ownSession_;
  TCrvLocalSession* engineSession_ = nullptr;
  bool borrowedHandle_ = false;
  TCrvSession* session_ = nullptr;
  std::vector<TCrvDataSetClient*> dataSets_;
  UnicodeString databaseFileName_;
  UnicodeString databaseName_;
  UnicodeString sessionName_;
  bool keepConnection_ = true;
  bool readOnly_ = false;
  bool streamedConnected_ = false;
  bool noRepairQuestions_ = false;
  bool closing_ = false;
  bool destroying_ = false;
};

// The process-wide design-mode flag (set for good when a database component is created by
// an owner in design state).
bool CrvDesignMode();

}  // namespace crv
