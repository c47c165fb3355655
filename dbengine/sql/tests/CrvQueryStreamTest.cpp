// The query component in a form stream (its stored data and its parameters written and
// read back, damaged streams refused), the provider statements of data sets from the
// component layer's start-up, a detail query following its master, and the refresh of a
// read-only result.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDataSetSearch.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/DataSource.h"
#include "framework/db/Fields.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/Streams.h"

namespace crv::testing::query_stream {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

// ---- Form stream --------------------------------------------------------------------------------

// The bytes a query writes as its own properties, closed as a property list.
std::string Written(const TCrvQuery& query, const TCrvQuery* ancestor = nullptr) {
  fw::TMemoryStream stream;
  fw::TWriter writer(stream);
  query.WriteProperties(writer, ancestor);
  writer.WriteListEnd();
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.GetSize()));
}

// Reads bytes into the query as a form loader does: loading state, the SQL text (which
// comes first in a form stream), the query's own properties, then Loaded.
void ReadInto(TCrvQuery& query, const std::string& bytes, const UnicodeString& sqlText) {
  fw::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<fw::Int64>(bytes.size()));
  stream.SetPosition(0);
  fw::TReader reader(stream);
  query.BeginLoading();
  struct TLoaded {
    TCrvQuery& query;
    ~TLoaded() { query.Loaded(); }
  } loaded{query};
  query.SetSQLText(sqlText);
  query.ReadProperties(reader);
  reader.ReadListEnd();
}

// Name, data type, parameter type and value of every parameter.
std::vector<std::string> Describe(const fw::TParams& params) {
  std::vector<std::string> out;
  for (Int32 i = 0; i < params.Count(); ++i) {
    const fw::TParam& p = *params.Items(i);
    std::string value = p.Value().IsEmpty()  ? "<empty>"
                        : p.Value().IsNull() ? "<null>"
                        : p.Value().IsBytes() ? std::to_string(p.Value().AsBytes().size()) + " bytes"
                                              : Utf8(p.Value().AsString());
    out.push_back(Utf8(p.Name) + ":" + std::to_string(p.DataType) + ":" + std::to_string(static_cast<int>(p.ParamType)) +
                  "=" + value + (p.Bound ? " bound" : ""));
  }
  return out;
}

constexpr const char16_t* kStreamedSQL =
    u"SELECT * FROM items WHERE NAME = :name AND QTY > :qty AND PRICE < :price AND DUE = :due AND PIC = :pic "
    u"AND FLAG = :flag AND NOTE = :note AND BIG = :big";

// A query whose parameters carry one value of every kind a form stream keeps.
std::unique_ptr<TCrvQuery> StreamedQuery() {
  auto q = std::make_unique<TCrvQuery>(nullptr);
  q->SetSQLText(kStreamedSQL);
  fw::TParams& p = *q->Params();
  p.ParamByName(u"name")->SetAsWideString(u"\u00e9t\u00e9 \u4e2d");
  p.ParamByName(u"qty")->SetAsInteger(-70000);
  p.ParamByName(u"price")->SetAsFloat(0.1);
  p.ParamByName(u"due")->SetAsDateTime(45000.25);
  p.ParamByName(u"pic")->SetAsBlob(fw::TBytes{0, 1, 2, 255});
  p.ParamByName(u"flag")->SetAsBoolean(true);
  p.ParamByName(u"note")->SetValue(fw::Variant::Null());
  p.ParamByName(u"big")->SetAsLargeInt(fw::Int64(1) << 40);
  p.ParamByName(u"big")->ParamType = fw::TParamType::ptInputOutput;
  p.ParamByName(u"big")->Size = 8;
  q->SetStoredData(std::vector<fw::Byte>{9, 8, 7});
  return q;
}

TEST(CrvQueryStream, DataAndParametersComeBackFromTheStream) {
  auto source = StreamedQuery();
  const std::string bytes = Written(*source);
  TCrvQuery copy(nullptr);
  ReadInto(copy, bytes, kStreamedSQL);
  ASSERT_NE(copy.StoredData(), nullptr);
  EXPECT_EQ(*copy.StoredData(), (std::vector<fw::Byte>{9, 8, 7}));
  EXPECT_EQ(Describe(*copy.Params()), Describe(*source->Params()));
  const fw::TParams& p = *copy.Params();
  EXPECT_EQ(p.ParamByName(u"price")->AsFloat(), 0.1);
  EXPECT_EQ(p.ParamByName(u"due")->AsDateTime(), 45000.25);
  EXPECT_EQ(p.ParamByName(u"due")->DataType, fw::ftDateTime);
  EXPECT_EQ(p.ParamByName(u"pic")->AsBlob(), (fw::TBytes{0, 1, 2, 255}));
  EXPECT_EQ(p.ParamByName(u"big")->AsLargeInt(), fw::Int64(1) << 40);
  EXPECT_EQ(p.ParamByName(u"big")->Size, 8);
  EXPECT_TRUE(p.ParamByName(u"note")->IsNull());
  // Written again, the copy gives the same bytes.
  EXPECT_EQ(Written(copy), bytes);
}

TEST(CrvQueryStream, OnlyWhatIsStoredIsWritten) {
  TCrvQuery empty(nullptr);
  EXPECT_EQ(Written(empty), std::string(1, '\0'));  // nothing but the list's end

  // Parameters without values keep their names and types.
  TCrvQuery named(nullptr);
  named.SetSQLText(u"DELETE FROM items WHERE ID = :id");
  named.Params()->Items(0)->DataType = fw::ftInteger;
  const std::string bytes = Written(named);
  EXPECT_EQ(bytes.find("Data\x0a"), std::string::npos);
  EXPECT_NE(bytes.find("ParamData"), std::string::npos);
  TCrvQuery copy(nullptr);
  ReadInto(copy, bytes, u"DELETE FROM items WHERE ID = :id");
  EXPECT_EQ(Describe(*copy.Params()), std::vector<std::string>{"id:3:1=<null>"});
  EXPECT_EQ(copy.StoredData(), nullptr);

  // Against an ancestor, parameters equal to the ancestor's are left out.
  TCrvQuery ancestor(nullptr);
  ancestor.SetSQLText(u"DELETE FROM items WHERE ID = :id");
  ancestor.Params()->Items(0)->DataType = fw::ftInteger;
  EXPECT_EQ(Written(named, &ancestor), std::string(1, '\0'));
  named.Params()->Items(0)->SetAsInteger(5);
  EXPECT_NE(Written(named, &ancestor).find("ParamData"), std::string::npos);
}

TEST(CrvQueryStream, WhileLoadingTheTextMakesNoParameters) {
  TCrvQuery q(nullptr);
  q.BeginLoading();
  q.SetSQLText(u"SELECT * FROM items WHERE ID = :id AND NAME = :name");
  EXPECT_EQ(q.Params()->Count(), 0);
  q.Loaded();
  // Without the loading state, the same kind of change does make them.
  q.SetSQLText(u"SELECT * FROM items WHERE ID = :other");
  EXPECT_EQ(Describe(*q.Params()), std::vector<std::string>{"other:0:1=<null>"});
}

TEST(CrvQueryStream, DamagedStreamsRaiseReadErrorsAndChangeNothing) {
  auto source = StreamedQuery();
  const std::string good = Written(*source);
  auto expectRefused = [](const std::string& bytes) {
    TCrvQuery q(nullptr);
    q.SetSQLText(u"SELECT * FROM items WHERE ID = :keep");
    q.Params()->Items(0)->SetAsInteger(1);
    try {
      ReadInto(q, bytes, u"SELECT * FROM items WHERE ID = :keep");
    } catch (const fw::EReadError&) {
      EXPECT_EQ(Describe(*q.Params()), std::vector<std::string>{"keep:3:1=1 bound"});
      return;
    }
    ADD_FAILURE() << "no EReadError";
  };
  // Cut anywhere before the end.
  for (std::size_t length = 0; length + 1 < good.size(); length += 7) expectRefused(good.substr(0, length));
  // A "Data" length far beyond the stream: refused before a buffer is allocated.
  expectRefused(std::string("\x04" "Data" "\x0a\xff\xff\xff\x7f" "abc" "\x00", 14));
  // A data type or a parameter type outside their ranges, an unknown item property.
  auto item = [](const std::string& property) {
    return std::string("\x09" "ParamData" "\x0e\x01" "\x04" "Name" "\x06\x04" "keep") + property +
           std::string("\x00\x00\x00", 3);
  };
  expectRefused(item(std::string("\x08" "DataType" "\x02\x63", 11)));
  expectRefused(item(std::string("\x09" "ParamType" "\x02\x05", 12)));
  expectRefused(item(std::string("\x05" "Color" "\x02\x01", 8)));
  expectRefused(std::string("\x05" "Other" "\x02\x01\x00", 9));
}

TEST(CrvQueryStream, SeededMutationsNeverRunAway) {
  auto source = StreamedQuery();
  const std::string good = Written(*source);
  // Damaged streams while the time lasts, at least five hundred, from a seed that changes
  // from run to run (the trace names it) so that runs on a slow machine still meet new damage.
  const unsigned seed = 20261212 + std::random_device()() % 1000;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(2), 500, 3000); rounds.Next();) {
    std::string bad = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) bad[rng() % bad.size()] = static_cast<char>(rng());
    if (rng() % 4 == 0) bad.resize(rng() % bad.size());
    TCrvQuery q(nullptr);
    try {
      ReadInto(q, bad, kStreamedSQL);
    } catch (const fw::EStreamError&) {
    } catch (const fw::EVariantError&) {
      // A value of the wrong kind for the parameter's type (say text for an integer).
    }
  }
}

// ---- Provider statements from the start ----------------------------------------------------------

struct CrvProviderStartUpTest : TCrvComponentLayer {
  void SetUp() override {
    // As in a process where no query was ever made.
    ProviderStatementRunner() = nullptr;
    TCrvComponentLayer::SetUp();
  }
};

TEST_F(CrvProviderStartUpTest, DataSetsRunStatementsBeforeAnyQueryWasMade) {
  EXPECT_TRUE(static_cast<bool>(ProviderStatementRunner()));
  RegisterDMLCommands();
  auto database = NewDatabase();
  database->CreateDatabase();
  database->Open();
  TCrvTable t(nullptr);
  t.SetDatabaseName(u"iw_changes_db");
  t.SetTableName(u"items");
  t.AdvFieldDefs().Add(u"ID", adtAutoInc, 0, true);
  t.AdvFieldDefs().Add(u"QTY", adtInteger);
  t.CreateTable();
  fw::TParams params;
  params.AddParam(u"q")->SetAsInteger(4);
  EXPECT_EQ(t.PSExecuteStatement(u"INSERT INTO items (QTY) VALUES (:q), (:q)", &params), 2);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();
  database->Close();
}

// ---- Master and detail, refresh ------------------------------------------------------------------

class CrvQueryFollowTest : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    database_ = NewDatabase();
    database_->CreateDatabase();
    database_->Open();
    for (const char16_t* name : {u"kinds", u"items"}) {
      TCrvTable t(nullptr);
      t.SetDatabaseName(u"iw_changes_db");
      t.SetTableName(name);
      t.AdvFieldDefs().Add(u"ID", adtAutoInc, 0, true);
      t.AdvFieldDefs().Add(u"NAME", adtWideString, 20);
      t.AdvFieldDefs().Add(u"KIND", adtInteger);
      t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
      t.CreateTable();
    }
    Run(u"INSERT INTO kinds (NAME, KIND) VALUES ('fruit', 1), ('tool', 2), ('none', 3)");
    Run(u"INSERT INTO items (NAME, KIND) VALUES ('apple', 1), ('pear', 1), ('saw', 2)");
  }
  void TearDown() override {
    database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  void Run(const UnicodeString& text) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(u"iw_changes_db");
    q.SetSQLText(text);
    q.ExecSQL();
  }

  std::unique_ptr<TCrvQuery> NewQuery(const UnicodeString& text) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetDatabaseName(u"iw_changes_db");
    q->SetSQLText(text);
    return q;
  }

  static std::vector<std::string> Names(TCrvQuery& q) {
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) out.push_back(Utf8(q.FieldByName(u"NAME")->AsWideString()));
    return out;
  }

  std::unique_ptr<TCrvDatabase> database_;
};

TEST_F(CrvQueryFollowTest, ADetailQueryRunsAgainWhenItsMasterMoves) {
  TCrvTable master(nullptr);
  master.SetDatabaseName(u"iw_changes_db");
  master.SetTableName(u"kinds");
  master.Open();
  fw::TDataSource source(nullptr);
  source.SetDataSet(&master);
  auto detail = NewQuery(u"SELECT NAME FROM items WHERE KIND = :KIND ORDER BY NAME");
  detail->SetDataSource(&source);
  detail->Open();
  EXPECT_EQ(Names(*detail), (std::vector<std::string>{"apple", "pear"}));
  // The parameter took the master field's type and value and stays unbound.
  const fw::TParam* kind = detail->Params()->ParamByName(u"KIND");
  EXPECT_EQ(kind->AsInteger(), 1);
  EXPECT_FALSE(kind->Bound);

  master.Next();
  EXPECT_EQ(Names(*detail), std::vector<std::string>{"saw"});
  master.Next();
  EXPECT_TRUE(Names(*detail).empty());
  master.First();
  EXPECT_EQ(Names(*detail), (std::vector<std::string>{"apple", "pear"}));

  // Master fields for the parameters, and the detail's own field of the same name.
  std::vector<fw::TField*> masterFields, detailFields;
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master.FieldByName(u"KIND"));
  EXPECT_TRUE(detailFields.empty());  // the detail shows no KIND column

  // A parameter the caller bound keeps its value.
  detail->Close();
  detail->Params()->ParamByName(u"KIND")->SetAsInteger(2);
  detail->Open();
  EXPECT_EQ(Names(*detail), std::vector<std::string>{"saw"});
  master.Next();
  EXPECT_EQ(Names(*detail), std::vector<std::string>{"saw"});
  detail->Close();
  master.Close();
}

TEST_F(CrvQueryFollowTest, AParameterWithoutAMasterFieldRaisesFieldNotFound) {
  TCrvTable master(nullptr);
  master.SetDatabaseName(u"iw_changes_db");
  master.SetTableName(u"kinds");
  master.SetName(u"Kinds");
  master.Open();
  fw::TDataSource source(nullptr);
  source.SetDataSet(&master);
  auto detail = NewQuery(u"SELECT NAME FROM items WHERE KIND = :SORT");
  detail->SetDataSource(&source);
  EXPECT_EQ(DatabaseErrorOf([&] { detail->Open(); }), u"Kinds: Field 'SORT' not found");
  EXPECT_FALSE(detail->Active());
  master.Close();
}

TEST_F(CrvQueryFollowTest, RefreshingAReadOnlyResultRunsTheStatementsAgain) {
  auto q = NewQuery(u"SELECT NAME FROM items WHERE KIND = 1 ORDER BY NAME");
  q->Open();
  ASSERT_TRUE(q->GetReadOnly());
  EXPECT_EQ(Names(*q), (std::vector<std::string>{"apple", "pear"}));
  Run(u"INSERT INTO items (NAME, KIND) VALUES ('fig', 1)");
  Run(u"DELETE FROM items WHERE NAME = 'pear'");
  q->Refresh();
  EXPECT_TRUE(q->Active());
  EXPECT_EQ(Names(*q), (std::vector<std::string>{"apple", "fig"}));
  q->Close();
}

}  // namespace
}  // namespace crv::testing::query_stream
