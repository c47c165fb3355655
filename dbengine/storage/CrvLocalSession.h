// The in-process engine session: attaches a database component's connection to the one
// shared database data object of its database and forwards the database-wide requests.
// "MEMORY" and "TEMP" (exact names) select the process-wide stores; any other name a
// database file, served by the disk engine once it is registered (SetDiskDatabaseFactory).
#pragma once

#include <functional>

#include "dbengine/core/CrvCipher.h"
#include "dbengine/core/CrvSession.h"
#include "framework/rtl/Types.h"

namespace crv {

class TCrvDatabaseData;

class TCrvLocalSession : public TCrvBaseSession {
 public:
  TCrvLocalSession();
  ~TCrvLocalSession() override;

  TCrvLocalSession* AsLocalSession() override { return this; }

  bool GetConnected() override;
  void SetConnected(bool value) override;
  bool GetRepairMode() override;
  void SetRepairMode(bool value) override;
  // 20092 "Cannot create database. Database is already open" when a database data object
  // serving the session exists (always for MEMORY and TEMP).
  void CreateDatabase() override;
  void GetTableNames(fw::TStrings& list) override;
  bool TableExists(const UnicodeString& name) override;
  void StartTransaction() override;
  // 20229 "Database is not within a transaction. Cannot perform operation" outside one.
  void Commit(bool flush) override;
  void Rollback() override;
  void FlushBuffers() override;

  TCrvPassword* GetPasswordField() { return &Password; }
  // A database file: cuts the unused pages off its end; nothing for the other stores.
  void TruncateDatabaseFile();

  // Under the process-wide list's lock.
  bool MatchesDatabaseData(TCrvDatabaseData& data) const;
  TCrvDatabaseData* FindDatabaseData() const;
  TCrvDatabaseData* CreateDatabaseData();
  TCrvDatabaseData* FindOrCreateDatabaseData();

  TCrvDatabaseData* DatabaseData() const { return databaseData_; }

  TCrvPassword Password;
  Int32 PageSize = 8192;
  Int32 PagesPerExtent = 0;
  bool NeedsRepair = false;

 private:
  TCrvDatabaseData* databaseData_ = nullptr;
  bool connected_ = false;
};

// The database data of a database file for a session (the disk engine registers it);
// without one, connecting to a file raises "Database file engine is not available".
using TCrvDiskDatabaseFactory = std::function<TCrvDatabaseData*(TCrvLocalSession& session)>;
void SetDiskDatabaseFactory(TCrvDiskDatabaseFactory factory);

// Start-up and shut-down of the process-wide stores: registers MEMORY and TEMP in the
// database data list (once), and frees every database data object of the list (an
// in-memory store's error of FreeTables passes on once all are freed).
void CrvInitEngineDatabases();
void CrvFreeEngineDatabases();
// The registered stores (CrvInitEngineDatabases runs first when needed).
TCrvDatabaseData& MemoryDatabase();
TCrvDatabaseData& TemporaryDatabase();

}  // namespace crv
