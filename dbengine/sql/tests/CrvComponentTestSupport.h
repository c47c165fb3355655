// The component layer standing for one test (start-up in SetUp, shut-down in TearDown, even
// when the test fails), a silent user interface that records what a user would have seen,
// and a folder of the test's own for database files.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/os/tests/TempDir.h"

namespace crv::testing {

struct TCrvComponentLayer : ::testing::Test {
  fw::os::testing::TempDir Dir;
  TCrvSilentUserInterface Ui;
  TCrvUserInterfaceScope UiScope{Ui};

  void SetUp() override { CrvSessionsInitialize(); }
  void TearDown() override { CrvSessionsFinalize(); }

  // A database component for a file of the test's folder with the result module's settings.
  std::unique_ptr<TCrvDatabase> NewDatabase(const char16_t* fileName = u"results.crv", const char16_t* password = u"pw",
                                         fw::TComponent* owner = nullptr) {
    auto db = std::make_unique<TCrvDatabase>(owner);
    db->SetDatabaseName(u"iw_changes_db");
    db->SetDatabaseFileName(Dir / fileName);
    db->Password = password;
    db->CipherID = 1;
    db->PageSize = 8192;
    return db;
  }
};

// The component layer with a new database file, created and open as Db, and tables of it.
struct TCrvOpenDatabaseLayer : TCrvComponentLayer {
  std::unique_ptr<TCrvDatabase> Db;

  void SetUp() override {
    TCrvComponentLayer::SetUp();
    Db = NewDatabase();
    Db->CreateDatabase();
    Db->Open();
  }
  void TearDown() override {
    Db.reset();
    TCrvComponentLayer::TearDown();
  }

  // A table component for name in db (Db when none is given).
  std::unique_ptr<TCrvTable> NewTable(const fw::UnicodeString& name, TCrvDatabase* db = nullptr) {
    auto table = std::make_unique<TCrvTable>(nullptr);
    table->SetDatabaseName((db ? db : Db.get())->GetDatabaseName());
    table->SetTableName(name);
    return table;
  }
};

// The message of the database error that f raises.
template <class F>
fw::UnicodeString DatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const ECrvException&) {
    ADD_FAILURE() << "engine error instead of a database error";
    return {};
  } catch (const fw::EDatabaseError& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no EDatabaseError";
  return {};
}

}  // namespace crv::testing
