// The component layer in form streams: a data module of session, database, data source,
// table and query written and read back whole, the streaming defaults, the session name
// while the session names itself, the table's definitions only when StoreDefs says so,
// and damaged streams.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>

#include "dbengine/sql/CrvStreaming.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/DataSource.h"
#include "framework/db/FieldDefs.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/tests/DamagedStream.h"
#include "framework/rtl/tests/RefusingComponent.h"

namespace crv::testing {
namespace {

using CrvComponentStreaming = TCrvComponentLayer;

std::string StreamOf(fw::TComponent* root) {
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, root);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

fw::TComponent* ReadStream(const std::string& bytes, fw::TComponent* owner) {
  fw::TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  ms.SetPosition(0);
  return fw::StreamReadComponent(ms, nullptr, owner);
}

bool Has(const std::string& bytes, const char* name) {
  return bytes.find(std::string(1, char(std::strlen(name))) + name) != std::string::npos;
}

// The data module the result database module declares, with a table and a query beside it.
struct TModule {
  fw::TComponent* Root;
  TCrvDatabase* Db;
  fw::TDataSource* Source;
  TCrvTable* Master;
  TCrvTable* Detail;
  TCrvQuery* Query;
  explicit TModule(fw::TComponent* owner) {
    Root = new fw::TComponent(owner);
    Root->SetName(u"DataModule1");
    Db = new TCrvDatabase(Root);
    Db->SetName(u"Database1");
    Db->SetDatabaseName(u"iw_changes_db");
    Db->SetDatabaseFileName(u"C:\\Data\\analysis.dat");
    Db->Exclusive = true;
    Db->MaxConnections = 5;
    Db->MultiUser = false;
    Db->SetSessionName(u"Default");
    Db->SetKeepConnection(false);
    Db->SilentMode = true;
    Master = new TCrvTable(Root);
    Master->SetName(u"Keys");
    Master->SetDatabaseName(u"iw_changes_db");
    Master->SetTableName(u"keys");
    Master->ExportToSqlOptions().Data = true;
    Master->ExportToSqlOptions().Structure = false;
    Source = new fw::TDataSource(Root);
    Source->SetName(u"KeysSource");
    Source->SetDataSet(Master);
    Detail = new TCrvTable(Root);
    Detail->SetName(u"Values");
    Detail->SetDatabaseName(u"iw_changes_db");
    Detail->SetTableName(u"values");
    Detail->SetMasterSource(Source);
    Detail->SetMasterFields(u"ID");
    Detail->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
    Detail->FieldDefs()->Add(u"Name", fw::ftWideString, 120);
    Detail->IndexDefs()->Add(u"ByID", u"ID", {fw::TIndexOption::ixPrimary});
    Query = new TCrvQuery(Root);
    Query->SetName(u"Query1");
    Query->SetDatabaseName(u"iw_changes_db");
    Query->SetSQLText(u"SELECT * FROM keys WHERE ID = :ID");
    Query->SetRequestLive(true);
  }
};

TEST_F(CrvComponentStreaming, ADataModuleRoundTripsWithEveryPublishedProperty) {
  fw::TComponent owner(nullptr);
  TModule m(&owner);
  EXPECT_TRUE(m.Detail->StoreDefs);  // changing the definitions set it
  const std::string bytes = StreamOf(m.Root);

  fw::TComponent fresh(nullptr);
  fw::TComponent* root = ReadStream(bytes, &fresh);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->ComponentCount(), 5);
  auto* db = dynamic_cast<TCrvDatabase*>(root->FindComponent(u"Database1"));
  auto* master = dynamic_cast<TCrvTable*>(root->FindComponent(u"Keys"));
  auto* source = dynamic_cast<fw::TDataSource*>(root->FindComponent(u"KeysSource"));
  auto* detail = dynamic_cast<TCrvTable*>(root->FindComponent(u"Values"));
  auto* query = dynamic_cast<TCrvQuery*>(root->FindComponent(u"Query1"));
  ASSERT_TRUE(db && master && source && detail && query);

  EXPECT_EQ(db->GetDatabaseName(), u"iw_changes_db");
  EXPECT_EQ(db->GetDatabaseFileName(), u"C:\\Data\\analysis.dat");
  EXPECT_TRUE(db->Exclusive);
  EXPECT_EQ(db->MaxConnections, 5);
  EXPECT_FALSE(db->MultiUser);
  EXPECT_EQ(db->GetSessionName(), u"Default");
  EXPECT_FALSE(db->GetKeepConnection());
  EXPECT_TRUE(db->SilentMode);
  EXPECT_FALSE(db->GetConnected());

  EXPECT_EQ(master->GetTableName(), u"keys");
  EXPECT_TRUE(master->ExportToSqlOptions().Data);
  EXPECT_FALSE(master->ExportToSqlOptions().Structure);
  EXPECT_FALSE(master->StoreDefs);
  EXPECT_EQ(source->DataSet(), master);
  EXPECT_EQ(detail->GetMasterSource(), source);
  EXPECT_EQ(detail->GetMasterFields(), u"ID");
  EXPECT_TRUE(detail->StoreDefs);
  ASSERT_EQ(detail->FieldDefs()->Count(), 2);
  EXPECT_EQ(detail->FieldDefs()->Items(1)->Name(), u"Name");
  EXPECT_EQ(detail->FieldDefs()->Items(1)->DataType(), fw::ftWideString);
  EXPECT_EQ(detail->FieldDefs()->Items(1)->Size(), 120);
  EXPECT_TRUE(detail->FieldDefs()->Items(0)->Required());
  ASSERT_EQ(detail->IndexDefs()->Count(), 1);
  EXPECT_EQ(detail->IndexDefs()->Items(0)->Fields, u"ID");
  EXPECT_TRUE(detail->IndexDefs()->Items(0)->Options.Contains(fw::TIndexOption::ixPrimary));
  EXPECT_EQ(query->SQL()->GetText(), m.Query->SQL()->GetText());
  EXPECT_TRUE(query->GetRequestLive());
  ASSERT_EQ(query->Params()->Count(), 1);
  EXPECT_EQ(query->Params()->Items(0)->Name, u"ID");
  // Written again, the tree gives the same bytes.
  EXPECT_EQ(StreamOf(root), bytes);
}

TEST_F(CrvComponentStreaming, DefaultsAreLeftOutAndPropertiesWithoutOneAreWritten) {
  fw::TComponent owner(nullptr);
  auto* db = new TCrvDatabase(&owner);
  db->SetName(u"Db");
  const std::string bytes = StreamOf(db);
  for (const char* name : {"Connected", "ReadOnly", "HandleShared", "KeepConnection", "SilentMode", "DisableTempFiles",
                           "DatabaseName", "Password", "OnPassword"})
    EXPECT_FALSE(Has(bytes, name)) << name;
  // Written whatever their value: the constructor sets them, the stream has no default.
  for (const char* name : {"Exclusive", "MaxConnections", "MultiUser", "SessionName", "CurrentVersion"})
    EXPECT_TRUE(Has(bytes, name)) << name;
  db->SetReadOnly(true);
  db->SetKeepConnection(false);
  const std::string changed = StreamOf(db);
  EXPECT_TRUE(Has(changed, "ReadOnly"));
  EXPECT_TRUE(Has(changed, "KeepConnection"));

  auto* table = new TCrvTable(&owner);
  table->SetName(u"T");
  const std::string plain = StreamOf(table);
  for (const char* name : {"Active", "AutoCalcFields", "Filtered", "StoreDefs", "Exclusive", "ReadOnly", "InMemory",
                           "ExportToSqlOptions.Structure", "ExportToSqlOptions.Data"})
    EXPECT_FALSE(Has(plain, name)) << name;
}

TEST_F(CrvComponentStreaming, TableDefinitionsAreWrittenOnlyWithStoreDefsAndAtLeastOne) {
  fw::TComponent owner(nullptr);
  auto* table = new TCrvTable(&owner);
  table->SetName(u"T");
  table->FieldDefs()->Add(u"A", fw::ftInteger);
  table->IndexDefs()->Add(u"IA", u"A");
  ASSERT_TRUE(table->StoreDefs);
  const struct {
    bool StoreDefs;
    bool Fields, Indexes;
  } cases[] = {{true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    if (!c.Fields) table->FieldDefs()->Clear();
    else if (table->FieldDefs()->Count() == 0) table->FieldDefs()->Add(u"A", fw::ftInteger);
    if (!c.Indexes) table->IndexDefs()->Clear();
    else if (table->IndexDefs()->Count() == 0) table->IndexDefs()->Add(u"IA", u"A");
    table->StoreDefs = c.StoreDefs;
    const std::string bytes = StreamOf(table);
    EXPECT_EQ(Has(bytes, "FieldDefs"), c.StoreDefs && c.Fields) << c.StoreDefs << c.Fields << c.Indexes;
    EXPECT_EQ(Has(bytes, "IndexDefs"), c.StoreDefs && c.Indexes) << c.StoreDefs << c.Fields << c.Indexes;
  }
}

TEST_F(CrvComponentStreaming, DefinitionsADescendantClearedReadBackClearedOverAModuleMadeLikeTheAncestor) {
  // Before: definitions not stored (none left) were not written, and the read kept the
  // ancestor's.
  struct TTableModule {
    fw::TComponent Root{nullptr};
    TCrvTable* Table;
    explicit TTableModule(bool definitions) {
      Root.SetName(u"DataModule1");
      Table = new TCrvTable(&Root);
      Table->SetName(u"Values");
      Table->SetTableName(u"values");
      if (!definitions) return;
      Table->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
      Table->FieldDefs()->Add(u"Name", fw::ftWideString, 120);
      Table->IndexDefs()->Add(u"ByID", u"ID", {fw::TIndexOption::ixPrimary});
    }
  };
  const struct {
    const char* Case;
    bool AncestorHas;
    std::function<void(TCrvTable&)> Change;
  } cases[] = {
      {"field definitions cleared", true, [](TCrvTable& t) { t.FieldDefs()->Clear(); }},
      {"index definitions cleared", true, [](TCrvTable& t) { t.IndexDefs()->Clear(); }},
      {"both cleared", true, [](TCrvTable& t) {
         t.FieldDefs()->Clear();
         t.IndexDefs()->Clear();
       }},
      {"one field left", true, [](TCrvTable& t) { t.FieldDefs()->Delete(0); }},
      {"added where the ancestor has none", false, [](TCrvTable& t) {
         t.FieldDefs()->Add(u"ID", fw::ftInteger);
         t.IndexDefs()->Add(u"ByID", u"ID");
       }},
  };
  for (const auto& c : cases) {
    TTableModule ancestor(c.AncestorHas), descendant(c.AncestorHas), target(c.AncestorHas);
    c.Change(*descendant.Table);
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant.Root, &ancestor.Root);
    ms.SetPosition(0);
    fw::StreamReadComponent(ms, &target.Root);
    ASSERT_EQ(target.Table->FieldDefs()->Count(), descendant.Table->FieldDefs()->Count()) << c.Case;
    EXPECT_EQ(target.Table->IndexDefs()->Count(), descendant.Table->IndexDefs()->Count()) << c.Case;
    for (int i = 0; i < descendant.Table->FieldDefs()->Count(); ++i)
      EXPECT_EQ(target.Table->FieldDefs()->Items(i)->Name(), descendant.Table->FieldDefs()->Items(i)->Name())
          << c.Case;
  }
}

TEST_F(CrvComponentStreaming, SessionNameIsNotStreamedWhileTheSessionNamesItself) {
  fw::TComponent owner(nullptr);
  auto* root = new fw::TComponent(&owner);
  root->SetName(u"Form1");
  auto* session = new TCrvSession(root);
  session->SetName(u"Session1");
  session->SetSessionName(u"Mine");
  EXPECT_TRUE(Has(StreamOf(root), "SessionName"));
  session->SetSessionName(u"");
  session->SetAutoSessionName(true);
  const std::string bytes = StreamOf(root);
  EXPECT_FALSE(Has(bytes, "SessionName"));
  EXPECT_TRUE(Has(bytes, "AutoSessionName"));
  const UnicodeString autoName = session->GetSessionName();
  delete root;  // frees its auto number

  fw::TComponent fresh(nullptr);
  fw::TComponent* read = ReadStream(bytes, &fresh);
  auto* s = dynamic_cast<TCrvSession*>(read->FindComponent(u"Session1"));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->GetAutoSessionName());
  EXPECT_EQ(s->GetSessionName(), autoName);
}

TEST_F(CrvComponentStreaming, AStreamedConnectionOpensOnceTheWholeModuleIsRead) {
  NewDatabase()->CreateDatabase();
  std::string bytes;
  {
    fw::TComponent owner(nullptr);
    auto* root = new fw::TComponent(&owner);
    root->SetName(u"DataModule1");
    auto db = NewDatabase(u"results.crv", u"pw", root);
    db->SetName(u"Database1");
    db->SilentMode = true;
    db->Open();
    ASSERT_TRUE(db->GetConnected());
    auto* table = new TCrvTable(root);
    table->SetName(u"Keys");
    table->SetDatabaseName(u"iw_changes_db");
    table->SetTableName(u"keys");
    bytes = StreamOf(root);
    db->Close();
    delete db.release();
  }
  EXPECT_TRUE(Has(bytes, "Connected"));
  fw::TComponent fresh(nullptr);
  fw::TComponent* root = ReadStream(bytes, &fresh);
  auto* db = dynamic_cast<TCrvDatabase*>(root->FindComponent(u"Database1"));
  ASSERT_NE(db, nullptr);
  // Connected was held back while the properties were read and applied by Loaded, with
  // the file name and password the stream set after it.
  EXPECT_TRUE(db->GetConnected());
  db->Close();
}

// A table component name under owner, over the MEMORY table tableName.
TCrvTable* NewMemoryTable(fw::TComponent* owner, const char16_t* name, const char16_t* tableName) {
  auto* table = new TCrvTable(owner);
  table->SetName(name);
  table->SetDatabaseName(u"MEMORY");
  table->SetTableName(tableName);
  return table;
}

// A data module, DataModule1 under owner: the session Session1 named sessionName, the
// database Database1 that newDatabase makes under it, and the MEMORY table Tab1; none open.
struct TOpenableModule {
  fw::TComponent* Root;
  TCrvDatabase* Db;
  TCrvSession* Session;
  TCrvTable* Table;
};
template <class F>
TOpenableModule MakeOpenableModule(fw::TComponent* owner, const char16_t* sessionName, F newDatabase) {
  TOpenableModule m;
  m.Root = new fw::TComponent(owner);
  m.Root->SetName(u"DataModule1");
  m.Session = new TCrvSession(m.Root);
  m.Session->SetName(u"Session1");
  m.Session->SetSessionName(sessionName);
  m.Db = newDatabase(m.Root).release();
  m.Db->SetName(u"Database1");
  m.Db->SilentMode = true;
  m.Table = NewMemoryTable(m.Root, u"Tab1", u"held");
  m.Table->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
  return m;
}

// A read that fails once every value is set (a reference of the wrong kind is found only
// then) opened nothing, and a later good read that opens nothing leaves the database, the
// session and the table closed: what the failed read held back for Loaded went with it.
TEST_F(CrvComponentStreaming, WhatAFailedReadHeldBackIsNotOpenedByALaterRead) {
  NewDatabase()->CreateDatabase();
  const auto make = [this](fw::TComponent* owner, const char16_t* sessionName, bool master) {
    TOpenableModule m = MakeOpenableModule(
        owner, sessionName, [this](fw::TComponent* root) { return NewDatabase(u"results.crv", u"pw", root); });
    auto* source = new fw::TDataSource(m.Root);
    source->SetName(u"DataSrc01");
    auto* detail = NewMemoryTable(m.Root, u"Tab2", u"held");
    if (master) detail->SetMasterSource(source);
    return m;
  };
  // Read over a module made like their ancestor, the streams hold what differs from it.
  fw::TComponent ancestorOwner(nullptr), owner(nullptr);
  const TOpenableModule ancestor = make(&ancestorOwner, u"Ancestor", false);
  ancestor.Db->SetDatabaseName(u"ancestor_db");  // one component a name
  const TOpenableModule written = make(&owner, u"Held", true);
  written.Table->CreateTable();
  written.Db->Open();
  written.Session->SetActive(true);
  written.Table->Open();
  const auto against = [&] {
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, written.Root, ancestor.Root);
    return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  };
  std::string failing = against();
  for (const char* name : {"Connected", "Active"}) ASSERT_TRUE(Has(failing, name)) << name;
  const std::size_t at = failing.rfind("\x09" "DataSrc01");
  ASSERT_NE(at, std::string::npos);
  failing.replace(at + 1, 9, "Database1");  // the detail's master source: not a data source
  written.Table->Close();
  written.Db->Close();
  written.Session->SetActive(false);
  const std::string closed = against();
  for (const char* name : {"Connected", "Active"}) ASSERT_FALSE(Has(closed, name)) << name;

  delete written.Root;  // its session and database names are the target's

  const TOpenableModule target = make(&owner, u"Held", false);
  const auto read = [&](const std::string& bytes) {
    fw::TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
    ms.SetPosition(0);
    fw::StreamReadComponent(ms, target.Root);
  };
  EXPECT_THROW(read(failing), fw::EReadError);
  EXPECT_FALSE(target.Db->GetConnected());
  EXPECT_FALSE(target.Session->GetActive());
  EXPECT_FALSE(target.Table->Active());
  ASSERT_NO_THROW(read(closed));
  EXPECT_FALSE(target.Db->GetConnected());
  EXPECT_FALSE(target.Session->GetActive());
  EXPECT_FALSE(target.Table->Active());
}

using fw::testing::kRefusingClass;
using fw::testing::TRefusingComponent;

// A read that fails in a Loaded after the session's, the database's and the table's (which
// opened them) leaves them closed as they were; the same stream read whole opens them.
TEST_F(CrvComponentStreaming, AReadFailingInALaterLoadedClosesWhatEarlierLoadedsOpened) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  NewDatabase()->CreateDatabase();
  const auto make = [this](fw::TComponent* owner, const char16_t* sessionName) {
    TOpenableModule m = MakeOpenableModule(
        owner, sessionName, [this](fw::TComponent* root) { return NewDatabase(u"results.crv", u"pw", root); });
    (new TRefusingComponent(m.Root))->SetName(u"Later");
    return m;
  };
  fw::TComponent ancestorOwner(nullptr), owner(nullptr);
  const TOpenableModule ancestor = make(&ancestorOwner, u"Ancestor");
  ancestor.Db->SetDatabaseName(u"ancestor_db");  // one component a name
  const TOpenableModule written = make(&owner, u"Held");
  written.Table->CreateTable();
  written.Db->Open();
  written.Session->SetActive(true);
  written.Table->Open();
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, written.Root, ancestor.Root);
  const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  for (const char* name : {"Connected", "Active"}) ASSERT_TRUE(Has(bytes, name)) << name;
  written.Table->Close();
  written.Db->Close();
  written.Session->SetActive(false);
  delete written.Root;  // its session and database names are the target's

  const TOpenableModule target = make(&owner, u"Held");
  const auto read = [&] {
    fw::TMemoryStream in;
    in.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
    in.SetPosition(0);
    fw::StreamReadComponent(in, target.Root);
  };
  TRefusingComponent::Refuse = true;
  EXPECT_THROW(read(), fw::EReadError);
  TRefusingComponent::Refuse = false;
  EXPECT_FALSE(target.Db->GetConnected());
  EXPECT_FALSE(target.Session->GetActive());
  EXPECT_FALSE(target.Table->Active());
  ASSERT_NO_THROW(read());
  EXPECT_TRUE(target.Db->GetConnected());
  EXPECT_TRUE(target.Session->GetActive());
  EXPECT_TRUE(target.Table->Active());
  target.Table->Close();
  target.Db->Close();
  target.Session->SetActive(false);
}

// A data module with the MEMORY table Tab1 (ID, Name) and a component whose Loaded refuses
// while TRefusingComponent::Refuse is set: a read over it fails after every other Loaded.
struct TTableModule {
  fw::TComponent Root{nullptr};
  TCrvTable* Table;
  TTableModule() {
    Root.SetName(u"DataModule1");
    Table = NewMemoryTable(&Root, u"Tab1", u"held");
    Table->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
    Table->FieldDefs()->Add(u"Name", fw::ftWideString, 40);
    (new TRefusingComponent(&Root))->SetName(u"Later");
  }
};

// The bytes of descendant written against ancestor, read over target.
void ReadOver(fw::TComponent* descendant, fw::TComponent* ancestor, fw::TComponent* target) {
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, descendant, ancestor);
  ms.SetPosition(0);
  fw::StreamReadComponent(ms, target);
}

// A read that would change what an open table filters, orders or reads by is refused
// before it sets anything: the pending edit is neither posted nor dropped and the record
// stays where it was. Before, the filter's setters posted the edit and moved to the first
// record, and a table name was stored over the open table's rows and not put back.
TEST_F(CrvComponentStreaming, AFailedReadOverAnOpenTableKeepsItsEditRecordAndNames) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  const struct {
    const char* Case;
    std::function<void(TCrvTable&)> Change;
  } cases[] = {
      {"Filtered", [](TCrvTable& t) { t.SetFiltered(true); }},
      {"Filter", [](TCrvTable& t) { t.SetFilterText(u"ID > 2"); }},
      {"FilterOptions", [](TCrvTable& t) { t.SetFilterOptions({fw::TFilterOption::foCaseInsensitive}); }},
      {"IndexFieldNames", [](TCrvTable& t) { t.SetIndexFieldNames(u"Name"); }},
      {"TableName", [](TCrvTable& t) { t.SetTableName(u"beta"); }},
      {"DatabaseName", [](TCrvTable& t) { t.SetDatabaseName(u"TEMP"); }},
      {"SessionName", [](TCrvTable& t) { t.SetSessionName(u"Other"); }},
  };
  TTableModule target;
  target.Table->CreateTable();
  target.Table->Open();
  for (int id = 1; id <= 6; ++id) {
    target.Table->Append();
    target.Table->FieldByName(u"ID")->SetAsInteger(id);
    target.Table->FieldByName(u"Name")->SetAsString(u"row " + fw::IntToStr(id));
    target.Table->Post();
  }
  for (const auto& c : cases) {
    for (const bool editing : {true, false}) {
      TTableModule ancestor, descendant;
      c.Change(*descendant.Table);
      target.Table->SetRecNoValue(4);
      if (editing) {
        target.Table->Edit();
        target.Table->FieldByName(u"Name")->SetAsString(u"being edited");
      }
      TRefusingComponent::Refuse = true;
      EXPECT_THROW(ReadOver(&descendant.Root, &ancestor.Root, &target.Root), fw::EReadError) << c.Case;
      TRefusingComponent::Refuse = false;
      EXPECT_EQ(target.Table->State(), editing ? fw::TDataSetState::dsEdit : fw::TDataSetState::dsBrowse) << c.Case;
      EXPECT_EQ(target.Table->RecNo(), 4) << c.Case;
      EXPECT_EQ(target.Table->FieldByName(u"Name")->AsString(), editing ? u"being edited" : u"row 4") << c.Case;
      EXPECT_FALSE(target.Table->Filtered()) << c.Case;
      EXPECT_EQ(target.Table->Filter(), u"") << c.Case;
      EXPECT_EQ(target.Table->GetIndexFieldNames(), u"") << c.Case;
      EXPECT_EQ(target.Table->GetTableName(), u"held") << c.Case;
      EXPECT_EQ(target.Table->GetDatabaseName(), u"MEMORY") << c.Case;
      EXPECT_EQ(target.Table->GetSessionName(), u"") << c.Case;
      if (editing) target.Table->Cancel();
      EXPECT_EQ(target.Table->FieldByName(u"Name")->AsString(), u"row 4") << c.Case;
    }
  }
  // Closed, the table takes the same change, and a read that fails puts it back.
  target.Table->Close();
  TTableModule ancestor, descendant;
  descendant.Table->SetTableName(u"beta");
  descendant.Table->SetFiltered(true);
  ASSERT_NO_THROW(ReadOver(&descendant.Root, &ancestor.Root, &target.Root));
  EXPECT_EQ(target.Table->GetTableName(), u"beta");
  EXPECT_TRUE(target.Table->Filtered());
}

// A module of a MEMORY master Keys (ID), the source KeysSource and the detail Values (ID,
// KeyID, Name) following it by KeyID, and a component whose Loaded refuses while
// TRefusingComponent::Refuse is set.
struct TLinkedModule {
  fw::TComponent Root{nullptr};
  TCrvTable* Master;
  fw::TDataSource* Source;
  TCrvTable* Detail;
  TLinkedModule() {
    Root.SetName(u"DataModule1");
    Master = NewMemoryTable(&Root, u"Keys", u"keys");
    Master->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
    Master->IndexDefs()->Add(u"ByID", u"ID", {fw::TIndexOption::ixPrimary});
    Source = new fw::TDataSource(&Root);
    Source->SetName(u"KeysSource");
    Source->SetDataSet(Master);
    Detail = NewMemoryTable(&Root, u"Values", u"values");
    Detail->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
    Detail->FieldDefs()->Add(u"KeyID", fw::ftInteger);
    Detail->FieldDefs()->Add(u"Name", fw::ftWideString, 40);
    Detail->IndexDefs()->Add(u"ByKey", u"KeyID", {});
    Detail->SetIndexName(u"ByKey");
    Detail->SetMasterFields(u"ID");
    Detail->SetMasterSource(Source);
    (new TRefusingComponent(&Root))->SetName(u"Later");
  }
  // Makes both tables, the master with keys 1-3 and the detail with two rows a key (IDs
  // 1-6, "row <ID>"); both stay open.
  void CreateAndFill() {
    Master->CreateTable();
    Detail->CreateTable();
    Master->Open();
    for (int id = 1; id <= 3; ++id) Master->AppendRecord({fw::Variant(id)});
    Detail->Open();
    for (int id = 1; id <= 6; ++id)
      Detail->AppendRecord({fw::Variant(id), fw::Variant((id + 1) / 2), fw::Variant(u"row " + fw::IntToStr(id))});
  }
};

// A read that would let a master's data reach an open detail (turning its source on, giving
// the source the master, opening the master) is refused before it sets anything: the detail
// keeps its pending edit and its record. Before, the source's check let it through while the
// source was disabled or over no open data set, the detail moved into its master's range and
// the failed read's put-back moved it again. With the detail closed, the same reads are taken.
TEST_F(CrvComponentStreaming, AFailedReadLettingAMasterReachAnOpenDetailKeepsItsEditAndRecord) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  const struct {
    const char* Case;
    std::function<void(TLinkedModule&)> Arrange;  // the target and its ancestor before the read
    std::function<void(TLinkedModule&)> Change;   // the descendant's change
    bool MasterOpen;
  } cases[] = {
      {"Enabled", [](TLinkedModule& m) { m.Source->SetEnabled(false); },
       [](TLinkedModule& m) { m.Source->SetEnabled(true); }, true},
      {"DataSet", [](TLinkedModule& m) { m.Source->SetDataSet(nullptr); },
       [](TLinkedModule& m) { m.Source->SetDataSet(m.Master); }, true},
      {"Active of the master", [](TLinkedModule&) {}, [](TLinkedModule& m) { m.Master->Open(); }, false},
  };
  TLinkedModule target;
  target.CreateAndFill();
  for (const auto& c : cases) {
    target.Detail->Close();
    target.Master->Close();
    target.Source->SetDataSet(target.Master);
    target.Source->SetEnabled(true);
    c.Arrange(target);
    if (c.MasterOpen) target.Master->Open();
    target.Detail->Open();  // all six rows: the source shows it no master
    ASSERT_EQ(target.Detail->RecordCount(), 6) << c.Case;
    target.Detail->SetRecNoValue(4);
    target.Detail->Edit();
    target.Detail->FieldByName(u"Name")->SetAsString(u"being edited");
    TLinkedModule ancestor, descendant;
    c.Arrange(ancestor);
    c.Arrange(descendant);
    c.Change(descendant);
    TRefusingComponent::Refuse = true;
    EXPECT_THROW(ReadOver(&descendant.Root, &ancestor.Root, &target.Root), fw::EReadError) << c.Case;
    TRefusingComponent::Refuse = false;
    EXPECT_EQ(target.Detail->State(), fw::TDataSetState::dsEdit) << c.Case;
    EXPECT_EQ(target.Detail->FieldByName(u"Name")->AsString(), u"being edited") << c.Case;
    target.Detail->Cancel();
    EXPECT_EQ(target.Detail->RecNo(), 4) << c.Case;
    EXPECT_EQ(target.Detail->FieldByName(u"ID")->AsInteger(), 4) << c.Case;
    EXPECT_EQ(target.Detail->RecordCount(), 6) << c.Case;
    EXPECT_EQ(target.Master->Active(), c.MasterOpen) << c.Case;
    target.Detail->Close();
    EXPECT_NO_THROW(ReadOver(&descendant.Root, &ancestor.Root, &target.Root)) << c.Case;
    EXPECT_TRUE(target.Master->Active()) << c.Case;
    EXPECT_EQ(target.Source->DataSet(), target.Master) << c.Case;
    EXPECT_TRUE(target.Source->Enabled()) << c.Case;
    descendant.Master->Close();
  }
  target.Master->Close();
}

// A read that gives an open detail a master through a component it makes (a source over the
// open master, or a master table it opens under the detail's source) is refused before it
// sets anything: the reference named no component held before the read, so the check took it
// for no change; the detail then posted its pending edit and moved into its master's range.
// With the detail closed, the same read is taken and the detail follows the new master.
TEST_F(CrvComponentStreaming, AFailedReadGivingAnOpenDetailAMasterItMakesKeepsItsEditAndRecord) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  const struct {
    const char* Case;
    std::function<void(TLinkedModule&)> Arrange;  // the target and its ancestor before the read
    std::function<void(TLinkedModule&)> Change;   // the descendant's change
  } cases[] = {
      {"a source it makes, given to the detail", [](TLinkedModule& m) { m.Detail->SetMasterSource(nullptr); },
       [](TLinkedModule& m) {
         auto* source = new fw::TDataSource(&m.Root);
         source->SetName(u"NewSource");
         source->SetDataSet(m.Master);
         m.Detail->SetMasterSource(source);
       }},
      {"a master it opens, given to the detail's source", [](TLinkedModule& m) { m.Source->SetDataSet(nullptr); },
       [](TLinkedModule& m) {
         auto* master = NewMemoryTable(&m.Root, u"NewKeys", u"keys");
         master->Open();
         m.Source->SetDataSet(master);
         // The refusing Loaded after the new master's, which opens it.
         delete m.Root.FindComponent(u"Later");
         (new TRefusingComponent(&m.Root))->SetName(u"Later");
       }},
  };
  {
    TLinkedModule tables;
    tables.CreateAndFill();
  }
  for (const auto& c : cases) {
    TLinkedModule ancestor, descendant, target;
    c.Arrange(ancestor);
    c.Arrange(descendant);
    c.Change(descendant);
    c.Arrange(target);
    target.Master->Open();
    target.Detail->Open();
    ASSERT_EQ(target.Detail->RecordCount(), 6) << c.Case;
    target.Detail->SetRecNoValue(4);
    target.Detail->Edit();
    target.Detail->FieldByName(u"Name")->SetAsString(u"being edited");
    TRefusingComponent::Refuse = true;
    EXPECT_THROW(ReadOver(&descendant.Root, &ancestor.Root, &target.Root), fw::EReadError) << c.Case;
    TRefusingComponent::Refuse = false;
    EXPECT_EQ(target.Detail->State(), fw::TDataSetState::dsEdit) << c.Case;
    EXPECT_EQ(target.Detail->FieldByName(u"Name")->AsString(), u"being edited") << c.Case;
    target.Detail->Cancel();
    EXPECT_EQ(target.Detail->RecNo(), 4) << c.Case;
    EXPECT_EQ(target.Detail->RecordCount(), 6) << c.Case;
    target.Detail->Close();
    EXPECT_NO_THROW(ReadOver(&descendant.Root, &ancestor.Root, &target.Root)) << c.Case;
    target.Detail->Open();
    EXPECT_EQ(target.Detail->RecordCount(), 2) << c.Case;  // the first key's two rows
    target.Detail->Close();
    descendant.Detail->Close();
  }
}

// A read that would change a connected database's name, file or session, or let it close,
// is refused before it sets anything: the connection, its names and its data sets' records
// stay. Before, the names stayed changed after the failed read and a file name was put back
// by closing and opening the database again.
TEST_F(CrvComponentStreaming, AFailedReadOverAConnectedDatabaseKeepsItsConnectionAndNames) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  NewDatabase()->CreateDatabase();
  TCrvSession other(nullptr);
  other.SetSessionName(u"Other");
  const struct {
    const char* Case;
    std::function<void(TCrvDatabase&)> Change;
  } cases[] = {
      {"DatabaseName", [](TCrvDatabase& d) { d.SetDatabaseName(u"other_db"); }},
      {"DatabaseFileName", [this](TCrvDatabase& d) { d.SetDatabaseFileName(Dir / u"other.crv"); }},
      {"SessionName", [](TCrvDatabase& d) { d.SetSessionName(u"Other"); }},
      {"KeepConnection", [](TCrvDatabase& d) { d.SetKeepConnection(false); }},
  };
  // Only the target's database has a name: the others would take it in the same session.
  const auto make = [](fw::TComponent& root) {
    root.SetName(u"DataModule1");
    auto* db = new TCrvDatabase(&root);
    db->SetName(u"Database1");
    db->SilentMode = true;
    auto* table = new TCrvTable(&root);
    table->SetName(u"Tab1");
    table->SetDatabaseName(u"iw_changes_db");
    table->SetTableName(u"keys");
    table->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
    (new TRefusingComponent(&root))->SetName(u"Later");
    return std::pair{db, table};
  };
  fw::TComponent target(nullptr);
  auto [db, table] = make(target);
  db->SetDatabaseName(u"iw_changes_db");
  db->SetDatabaseFileName(Dir / u"results.crv");
  db->Password = u"pw";
  db->Open();
  table->CreateTable();
  table->Open();
  for (int id = 1; id <= 3; ++id) {
    table->Append();
    table->FieldByName(u"ID")->SetAsInteger(id);
    table->Post();
  }
  for (const auto& c : cases) {
    fw::TComponent ancestor(nullptr), descendant(nullptr);
    make(ancestor);
    c.Change(*make(descendant).first);
    table->SetRecNoValue(2);
    table->Edit();
    auto* const engineSession = db->GetEngineSession();
    TRefusingComponent::Refuse = true;
    EXPECT_THROW(ReadOver(&descendant, &ancestor, &target), fw::EReadError) << c.Case;
    TRefusingComponent::Refuse = false;
    EXPECT_EQ(db->GetEngineSession(), engineSession) << c.Case;
    EXPECT_EQ(db->GetDatabaseName(), u"iw_changes_db") << c.Case;
    EXPECT_EQ(db->GetDatabaseFileName(), Dir / u"results.crv") << c.Case;
    EXPECT_EQ(db->GetSessionName(), CrvDefaultSession()->GetSessionName()) << c.Case;
    EXPECT_EQ(db->GetSession(), CrvDefaultSession()) << c.Case;
    EXPECT_TRUE(db->GetKeepConnection()) << c.Case;
    EXPECT_EQ(table->State(), fw::TDataSetState::dsEdit) << c.Case;
    EXPECT_EQ(table->RecNo(), 2) << c.Case;
    table->Cancel();
  }
  table->Close();
  db->Close();
}

// A closed database the read moved to another session by its name, where the name was taken
// (its Loaded refuses and clears the name), is back in its session under its name.
TEST_F(CrvComponentStreaming, AFailedReadLeavesAClosedDatabaseInItsSessionUnderItsName) {
  TCrvSession other(nullptr);
  other.SetSessionName(u"Other");
  TCrvDatabase taken(&other);
  taken.SetDatabaseName(u"iw_changes_db");
  const auto make = [](fw::TComponent& root) {
    root.SetName(u"DataModule1");
    auto* db = new TCrvDatabase(&root);
    db->SetName(u"Database1");
    return db;
  };
  fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
  make(ancestor);
  make(descendant)->SetSessionName(u"Other");
  TCrvDatabase* db = make(target);
  db->SetDatabaseName(u"iw_changes_db");
  EXPECT_THROW(ReadOver(&descendant, &ancestor, &target), fw::EReadError);
  EXPECT_EQ(db->GetDatabaseName(), u"iw_changes_db");
  EXPECT_EQ(db->GetSessionName(), CrvDefaultSession()->GetSessionName());
  EXPECT_EQ(db->GetSession(), CrvDefaultSession());
  EXPECT_EQ(CrvDefaultSession()->FindDatabase(u"iw_changes_db"), db);
  EXPECT_EQ(other.FindDatabase(u"iw_changes_db"), &taken);
}

// Makes root the data module DataModule1 of the session Session1 and a component whose
// Loaded refuses while TRefusingComponent::Refuse is set; the session.
TCrvSession* MakeSessionModule(fw::TComponent& root) {
  root.SetName(u"DataModule1");
  auto* session = new TCrvSession(&root);
  session->SetName(u"Session1");
  (new TRefusingComponent(&root))->SetName(u"Later");
  return session;
}

// A session whose AutoSessionName a failed read turned on leaves the owner's components the
// stream does not name bound by the names they had; a read that stands names them.
TEST_F(CrvComponentStreaming, AFailedReadTurningOnAutoSessionNameLeavesTheOwnersNames) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  const auto make = MakeSessionModule;
  fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
  make(ancestor);
  TCrvSession* written = make(descendant);
  written->SetSessionName(u"");
  written->SetAutoSessionName(true);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &descendant, &ancestor);
  delete written;  // frees its auto number and name
  TCrvSession* session = make(target);
  session->SetSessionName(u"Mine");
  auto* extra = new TCrvDatabase(&target);  // one the stream does not name
  extra->SetName(u"Extra");
  extra->SetSessionName(u"Mine");
  const auto read = [&] {
    ms.SetPosition(0);
    fw::StreamReadComponent(ms, &target);
  };
  TRefusingComponent::Refuse = true;
  EXPECT_THROW(read(), fw::EReadError);
  TRefusingComponent::Refuse = false;
  EXPECT_FALSE(session->GetAutoSessionName());
  EXPECT_EQ(session->GetSessionName(), u"Mine");
  EXPECT_EQ(extra->GetSessionName(), u"Mine");
  EXPECT_EQ(CrvSessions()->FindSession(extra->GetSessionName()), session);
  EXPECT_EQ(extra->GetSession(), session);
  ASSERT_NO_THROW(read());
  EXPECT_TRUE(session->GetAutoSessionName());
  EXPECT_EQ(extra->GetSessionName(), session->GetSessionName());
  EXPECT_EQ(CrvSessions()->FindSession(extra->GetSessionName()), session);
}

// A read that opens a closed table and fails in a later Loaded leaves what the table's open
// started as it was: a database component it connected is closed again, an on-demand
// database it made is gone, and a session it started is inactive again, also where two tables
// the read opened share them. Before, the undo closed the table and the rest stayed open
// (KeepConnection). A database or session that was open before stays open.
TEST_F(CrvComponentStreaming, AFailedReadThatOpenedATableLeavesItsDatabaseAndSessionAsTheyWere) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  NewDatabase()->CreateDatabase();
  TCrvSession session(nullptr);
  session.SetSessionName(u"Own");
  const struct {
    const char* Case;
    bool Component;      // a database component names the file (else the session makes one)
    bool Connected;      // it is connected before the read
    bool SessionActive;  // the session is active before the read
    int Tables;          // the tables the read opens over the database
  } cases[] = {
      {"a database component", true, false, false, 1},
      {"a database component, session active", true, false, true, 1},
      {"a connected database component", true, true, true, 1},
      {"an on-demand database", false, false, false, 1},
      {"an on-demand database, session active", false, false, true, 1},
      {"a database component, two tables", true, false, false, 2},
      {"an on-demand database, two tables", false, false, false, 2},
  };
  for (const auto& c : cases) {
    auto db = NewDatabase(u"results.crv", u"pw");
    db->SetSessionName(u"Own");
    db->SetKeepConnection(true);
    const fw::UnicodeString name = c.Component ? db->GetDatabaseName() : fw::UnicodeString(u"MEMORY");
    if (!c.Component) db.reset();
    const auto make = [&](fw::TComponent& root) {
      root.SetName(u"DataModule1");
      std::vector<TCrvTable*> tables;
      for (int i = 1; i <= c.Tables; ++i) {
        auto* table = tables.emplace_back(new TCrvTable(&root));
        table->SetName(u"Tab" + fw::IntToStr(i));
        table->SetSessionName(u"Own");
        table->SetDatabaseName(name);
        table->SetTableName(u"keys");
        table->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
      }
      (new TRefusingComponent(&root))->SetName(u"Later");
      return tables;
    };
    fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
    make(ancestor);
    const std::vector<TCrvTable*> written = make(descendant);
    if (!written[0]->GetExists()) written[0]->CreateTable();
    for (TCrvTable* t : written) t->Open();
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, &ancestor);
    for (TCrvTable* t : written) t->Close();
    if (db) db->Close();
    session.SetActive(false);
    if (c.SessionActive) session.SetActive(true);
    if (c.Connected) db->Open();
    const std::vector<TCrvTable*> tables = make(target);
    ms.SetPosition(0);
    TRefusingComponent::Refuse = true;
    EXPECT_THROW(fw::StreamReadComponent(ms, &target), fw::EReadError) << c.Case;
    TRefusingComponent::Refuse = false;
    for (TCrvTable* t : tables) EXPECT_FALSE(t->Active()) << c.Case;
    if (db) {
      EXPECT_EQ(db->GetConnected(), c.Connected) << c.Case;
    }
    EXPECT_EQ(session.DatabaseCount(), db ? 1 : 0) << c.Case;
    EXPECT_EQ(session.GetActive(), c.SessionActive) << c.Case;
    // The same stream read whole opens the tables.
    ms.SetPosition(0);
    ASSERT_NO_THROW(fw::StreamReadComponent(ms, &target)) << c.Case;
    for (TCrvTable* t : tables) {
      EXPECT_TRUE(t->Active()) << c.Case;
      t->Close();
    }
    if (db) db->Close();
    session.SetActive(false);
  }
}

// A read whose own open of a table fails (the table is gone) leaves the database component
// the open connected closed again and the session it started inactive: the failed open let
// the table go, but KeepConnection kept the rest as the open left it.
TEST_F(CrvComponentStreaming, AFailedReadWhoseTableOpenFailsLeavesItsDatabaseAndSessionAsTheyWere) {
  NewDatabase()->CreateDatabase();
  TCrvSession session(nullptr);
  session.SetSessionName(u"Own");
  for (const bool sessionActive : {false, true}) {
    auto db = NewDatabase(u"results.crv", u"pw");
    db->SetSessionName(u"Own");
    db->SetKeepConnection(true);
    const auto make = [&](fw::TComponent& root) {
      root.SetName(u"DataModule1");
      auto* table = new TCrvTable(&root);
      table->SetName(u"Tab1");
      table->SetSessionName(u"Own");
      table->SetDatabaseName(db->GetDatabaseName());
      table->SetTableName(u"gone");
      table->FieldDefs()->Add(u"ID", fw::ftInteger, 0, true);
      return table;
    };
    fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
    make(ancestor);
    TCrvTable* written = make(descendant);
    written->CreateTable();
    written->Open();
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, &ancestor);
    written->Close();
    written->DeleteTable();
    db->Close();
    session.SetActive(sessionActive);
    TCrvTable* table = make(target);
    ms.SetPosition(0);
    EXPECT_THROW(fw::StreamReadComponent(ms, &target), fw::EReadError) << sessionActive;
    EXPECT_FALSE(table->Active()) << sessionActive;
    EXPECT_FALSE(db->GetConnected()) << sessionActive;
    EXPECT_EQ(session.GetActive(), sessionActive);
    db->Close();
    session.SetActive(false);
  }
}

// A failed read that turned on AutoSessionName leaves each database of the owner the stream
// does not name bound to the session it had, under its names: also one whose session name
// names no session yet (the rename had bound it to the auto-named session, and giving the
// name back found none to bind it to) and one whose database name the auto-named session
// already holds (the refused rename cleared the name, and was not put back).
TEST_F(CrvComponentStreaming, AFailedReadTurningOnAutoSessionNameLeavesTheOwnersDatabasesBound) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  const auto make = MakeSessionModule;
  fw::TComponent ancestor(nullptr), descendant(nullptr);
  make(ancestor);
  TCrvSession* written = make(descendant);
  written->SetSessionName(u"");
  written->SetAutoSessionName(true);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &descendant, &ancestor);
  delete written;  // frees its auto number and name
  const struct {
    const char* Case;
    const char16_t* SessionName;
    const char16_t* DatabaseName;
  } cases[] = {
      {"bound by a name no session has", u"Nowhere", u"extra_db"},
      {"named as a database of the session", u"", u"taken_db"},
  };
  for (const auto& c : cases) {
    fw::TComponent target(nullptr);
    TCrvSession* session = make(target);
    session->SetSessionName(u"Mine");
    TCrvDatabase taken(nullptr);
    taken.SetSessionName(u"Mine");
    taken.SetDatabaseName(u"taken_db");
    auto* extra = new TCrvDatabase(&target);
    extra->SetName(u"Extra");
    extra->SetSessionName(c.SessionName);
    extra->SetDatabaseName(c.DatabaseName);
    TCrvSession* const bound = extra->GetSession();
    ASSERT_EQ(bound, CrvDefaultSession()) << c.Case;
    ms.SetPosition(0);
    TRefusingComponent::Refuse = true;
    EXPECT_THROW(fw::StreamReadComponent(ms, &target), fw::EReadError) << c.Case;
    TRefusingComponent::Refuse = false;
    EXPECT_EQ(session->GetSessionName(), u"Mine") << c.Case;
    EXPECT_EQ(extra->GetSessionName(), c.SessionName) << c.Case;
    EXPECT_EQ(extra->GetDatabaseName(), c.DatabaseName) << c.Case;
    EXPECT_EQ(extra->GetSession(), bound) << c.Case;
    EXPECT_EQ(bound->FindDatabase(c.DatabaseName), extra) << c.Case;
    EXPECT_EQ(session->FindDatabase(u"taken_db"), &taken) << c.Case;
    EXPECT_EQ(session->DatabaseCount(), 1) << c.Case;
  }
}

// A module's own stream read over it while its table is open in edit state and its query
// open changes nothing and is taken: also where a stream spells a line of the query's
// statements in another string form than this writer (16-bit or UTF-8 text for ASCII).
TEST_F(CrvComponentStreaming, AReadOfTheSameValuesOverOpenDataSetsIsTaken) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  const auto make = [](TTableModule& m, const char16_t* sql) {
    auto* query = new TCrvQuery(&m.Root);
    query->SetName(u"Query1");
    query->SetDatabaseName(u"MEMORY");
    query->SetSQLText(sql);
    return query;
  };
  TTableModule ancestor, target;
  make(ancestor, u"SELECT ID FROM held");
  TCrvQuery* query = make(target, u"SELECT * FROM held");
  std::string own;
  {
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &target.Root, &ancestor.Root);
    own.assign(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  }
  target.Table->CreateTable();
  target.Table->Open();
  for (int id = 1; id <= 3; ++id) target.Table->AppendRecord({fw::Variant(id), fw::Variant(u"row")});
  query->Open();
  // The line as 8-bit text, and as the same line in the other two string forms.
  const std::string line = "SELECT * FROM held";
  const std::string asString = std::string(1, char(fw::TValueType::vaString)) + char(line.size()) + line;
  ASSERT_NE(own.find(asString), std::string::npos);
  const auto length = [](std::size_t n) {
    return std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
  };
  std::string wide;
  for (char c : line) wide += std::string{c, '\0'};
  const struct {
    const char* Case;
    std::string Line;
  } cases[] = {
      {"as written", asString},
      {"16-bit", std::string(1, char(fw::TValueType::vaWString)) + length(line.size()) + wide},
      {"UTF-8", std::string(1, char(fw::TValueType::vaUTF8String)) + length(line.size()) + line},
  };
  for (const auto& c : cases) {
    std::string bytes = own;
    bytes.replace(bytes.find(asString), asString.size(), c.Line);
    target.Table->SetRecNoValue(2);
    target.Table->Edit();
    target.Table->FieldByName(u"Name")->SetAsString(u"being edited");
    fw::TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
    ms.SetPosition(0);
    EXPECT_NO_THROW(fw::StreamReadComponent(ms, &target.Root)) << c.Case;
    EXPECT_EQ(target.Table->State(), fw::TDataSetState::dsEdit) << c.Case;
    EXPECT_EQ(target.Table->RecNo(), 2) << c.Case;
    EXPECT_TRUE(query->Active()) << c.Case;
    ASSERT_EQ(query->SQL()->GetCount(), 1) << c.Case;
    EXPECT_EQ(query->SQL()->Get(0), u"SELECT * FROM held") << c.Case;
    target.Table->Cancel();
  }
}

TEST_F(CrvComponentStreaming, DamagedDataModuleStreamsRaiseReadErrorAndLeaveNothing) {
  fw::TComponent owner(nullptr);
  TModule m(&owner);
  const std::string good = StreamOf(m.Root);
  std::mt19937 random(515);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int rounds = 0, failures = 0;
  for (; rounds < 200 || std::chrono::steady_clock::now() < until; ++rounds) {
    const std::string bytes = fw::testing::DamagedFormStream(good, random);
    fw::TComponent fresh(nullptr);
    try {
      ReadStream(bytes, &fresh);
      ASSERT_EQ(fresh.ComponentCount(), 1);
    } catch (const fw::EReadError&) {
      ++failures;
      ASSERT_EQ(fresh.ComponentCount(), 0);
    }
  }
  EXPECT_GT(failures, rounds / 4);
}




}  // namespace
}  // namespace crv::testing
