// The component layer standing for one test (start-up in SetUp, shut-down in TearDown, even
// when the test fails), a silent user interface that records what a user would have seen,
// and a folder of the test's own for database files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/db/Params.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv::testing {

struct TCrvComponentLayer : ::testing::Test {
  fw::os::testing::TempDir Dir;
  TCrvSilentUserInterface Ui;
  TCrvUserInterfaceScope UiScope{Ui};

  // The sessions "Alpha" and "Beta" of OpenSharedFile, made on its first call; they go before
  // the session lists shut down (the databases opened in them must be gone by then).
  std::unique_ptr<TCrvSession> Alpha, Beta;

  void SetUp() override { CrvSessionsInitialize(); }
  void TearDown() override {
    Alpha.reset();
    Beta.reset();
    CrvSessionsFinalize();
  }

  // Where a test's tables go: MEMORY, or a new database file made and opened as db. The
  // database name to give the components.
  fw::UnicodeString OpenStore(bool inMemory, std::unique_ptr<TCrvDatabase>& db) {
    if (inMemory) return u"MEMORY";
    db = NewDatabase();
    db->CreateDatabase();
    db->Open();
    return db->GetDatabaseName();
  }

  // A new database file opened multi-user by two database components, a in the session
  // "Alpha" and b in "Beta".
  std::pair<std::unique_ptr<TCrvDatabase>, std::unique_ptr<TCrvDatabase>> OpenSharedFile() {
    if (!Alpha) {
      Alpha = std::make_unique<TCrvSession>(nullptr);
      Alpha->SetSessionName(u"Alpha");
      Beta = std::make_unique<TCrvSession>(nullptr);
      Beta->SetSessionName(u"Beta");
    }
    NewDatabase()->CreateDatabase();
    auto a = NewDatabase();
    a->SetSessionName(u"Alpha");
    auto b = NewDatabase();
    b->SetSessionName(u"Beta");
    a->MultiUser = b->MultiUser = true;
    a->Open();
    b->Open();
    return {std::move(a), std::move(b)};
  }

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

// One run of q as text: the column names, then the rows as "v1|v2" (NULL as "null"), or the
// error with its code; q is left closed. A computed column without a name is named by a
// new GUID each run: it shows as "Expr{}".
inline std::string QueryRunText(TCrvQuery& q) {
  auto utf8 = [](const fw::UnicodeString& s) { return fw::ToUtf8(s); };
  std::string out;
  try {
    q.Open();
    for (Int32 i = 0; i < q.FieldCount(); ++i) {
      std::string name = utf8(q.Fields()->Fields(i)->FieldName());
      if (name.rfind("Expr{", 0) == 0) name = "Expr{}";
      out += (i ? "|" : "") + name;
    }
    for (; !q.Eof(); q.Next()) {
      out += "\n";
      for (Int32 i = 0; i < q.FieldCount(); ++i) {
        fw::TField* f = q.Fields()->Fields(i);
        out += (i ? "|" : "") + (f->IsNull() ? std::string("null") : utf8(f->AsString()));
      }
    }
    q.Close();
  } catch (const ECrvException& e) {
    q.Close();
    return "error " + std::to_string(e.NativeError) + ": " + utf8(e.Message());
  } catch (const fw::Exception& e) {
    q.Close();
    return "error: " + utf8(e.Message());
  }
  return out;
}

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

// The table "items" (ID the primary key, NAME) with the rows 1 "n1" .. 5 "n5", made in the
// database databaseName of the session sessionName (the default session when empty).
inline void MakeItemsTable(const fw::UnicodeString& databaseName, const fw::UnicodeString& sessionName = {}) {
  TCrvTable t(nullptr);
  if (!sessionName.empty()) t.SetSessionName(sessionName);
  t.SetDatabaseName(databaseName);
  t.SetTableName(u"items");
  t.AdvFieldDefs().Add(u"ID", adtInteger);
  t.AdvFieldDefs().Add(u"NAME", adtString, 10);
  t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
  t.CreateTable();
  t.Open();
  for (Int32 id = 1; id <= 5; ++id) {
    t.Append();
    t.Fields()->Fields(0)->SetAsInteger(id);
    t.Fields()->Fields(1)->SetAsString(u"n" + fw::IntToStr(id));
    t.Post();
  }
}

// Tables of the MEMORY store, deleted: a test on that store leaves none behind.
inline void DeleteMemoryTables(std::initializer_list<const char16_t*> names) {
  for (const char16_t* name : names) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(name);
    t.DeleteTable();
  }
}

// The name of a test run on MEMORY (parameter true) or on a database file.
inline std::string StoreParamName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Memory" : "File";
}

// SQL statements against MEMORY (parameter true) or a new database file: the DDL and DML
// commands registered, queries made for the store, and runs of a prepared query as text.
struct TCrvSQLStoreLayer : TCrvComponentLayer, ::testing::WithParamInterface<bool> {
  fw::UnicodeString name_;
  std::unique_ptr<TCrvDatabase> database_;

  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    name_ = OpenStore(GetParam(), database_);
  }
  void TearDown() override {
    if (database_) database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  std::unique_ptr<TCrvQuery> NewQuery(const fw::UnicodeString& text) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetDatabaseName(name_);
    q->SetSQLText(text);
    return q;
  }
  void Exec(const fw::UnicodeString& text) { NewQuery(text)->ExecSQL(); }

  // One run of q with a as its first parameter (when it has one), as QueryRunText gives it.
  static std::string Run(TCrvQuery& q, Int32 a) {
    if (q.Params()->Count() > 0) q.Params()->Items(0)->SetAsInteger(a);
    return QueryRunText(q);
  }
};

// A fixture of Base with two database components of one new multi-user file open from
// SetUp: a_ in the session "Alpha" and b_ in "Beta", closed before Base's own teardown.
template <class Base>
class TCrvTwoSessions : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    std::tie(a_, b_) = this->OpenSharedFile();
  }
  void TearDown() override {
    if (a_) a_->Close();
    if (b_) b_->Close();
    a_.reset();
    b_.reset();
    Base::TearDown();
  }

  std::unique_ptr<TCrvDatabase> a_, b_;
};

}  // namespace crv::testing
