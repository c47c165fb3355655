// A test of SQL statements on each of the three stores (the MEMORY and TEMP stores and a
// database file): statements run through new query components, results come back as
// sorted rows of text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"

namespace crv::testing {

// A result's rows as "v1|v2|...", NULL as "null", sorted.
using TCrvSQLRows = std::vector<std::string>;

enum class TCrvSQLStore { Memory, Temp, File };

inline std::string CrvSQLStoreName(const ::testing::TestParamInfo<TCrvSQLStore>& info) {
  switch (info.param) {
    case TCrvSQLStore::Memory: return "Memory";
    case TCrvSQLStore::Temp: return "Temp";
    default: return "File";
  }
}

class TCrvSQLStoreTest : public TCrvComponentLayer, public ::testing::WithParamInterface<TCrvSQLStore> {
 protected:
  // The database file of the File store.
  virtual fw::UnicodeString StoreFileName() const = 0;
  virtual fw::UnicodeString StorePassword() const = 0;

  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterSelectStatement();
    RegisterDMLCommands();
    RegisterDDLCommands();
    switch (GetParam()) {
      case TCrvSQLStore::Memory: databaseName_ = u"MEMORY"; break;
      case TCrvSQLStore::Temp: databaseName_ = u"TEMP"; break;
      case TCrvSQLStore::File:
        database_ = NewDatabase(StoreFileName().c_str(), StorePassword().c_str());
        database_->CreateDatabase();
        database_->Open();
        databaseName_ = database_->GetDatabaseName();
        break;
    }
  }
  void TearDown() override {
    kept_.reset();
    if (database_) database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  // The TEMP store's records take no edits.
  bool TakesEdits() const { return GetParam() != TCrvSQLStore::Temp; }

  void Exec(const std::string& sql) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    q.ExecSQL();
  }

  // The result's rows, through a new query component, or through one kept from statement
  // to statement.
  TCrvSQLRows Query(const std::string& sql, bool keptComponent = false) {
    std::unique_ptr<TCrvQuery> own;
    if (!keptComponent) {
      own = std::make_unique<TCrvQuery>(nullptr);
    } else if (!kept_) {
      kept_ = std::make_unique<TCrvQuery>(nullptr);
    }
    TCrvQuery& q = keptComponent ? *kept_ : *own;
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    return RowsOf(q);
  }

  // The rows of q opened (then closed again), sorted.
  static TCrvSQLRows RowsOf(TCrvQuery& q) {
    q.Open();
    TCrvSQLRows rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (Int32 i = 0; i < q.FieldCount(); ++i) {
        TCrvVariant v;
        q.GetEngineFieldValue(v, i, false);
        if (i) row += '|';
        // A memo's bytes are its text as its field reads them.
        const fw::TField* field = v.IsBlob() ? q.Fields()->Fields(i) : nullptr;
        row += v.IsNull() ? "null" : fw::ToUtf8(field ? field->GetAsString() : v.GetAsWideString());
      }
      rows.push_back(row);
    }
    q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Query's rows, or one row "error: " and the message of what the statement threw.
  TCrvSQLRows Result(const std::string& sql) {
    try {
      return Query(sql);
    } catch (const fw::Exception& e) {
      return {"error: " + fw::ToUtf8(e.Message())};
    }
  }

  std::unique_ptr<TCrvDatabase> database_;
  std::unique_ptr<TCrvQuery> kept_;
  fw::UnicodeString databaseName_;
};

}  // namespace crv::testing
