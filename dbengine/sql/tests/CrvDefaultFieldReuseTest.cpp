// A query closed and opened again may make its default fields of the objects the close
// took out. Whatever a caller did to a field while the query was open must be gone after
// the next open: every field reads as the field of a query made afresh, the owner hears of
// the fields going and coming as when they are destroyed and made, and the events come in
// the same order on every run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/DataSource.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

// Everything a caller can read of a field, but its value.
std::string Settings(const fw::TField* f) {
  std::string s = typeid(*f).name();
  s += "|" + Utf8(f->FieldName()) + "|type " + std::to_string(static_cast<int>(f->DataType()));
  s += "|size " + std::to_string(f->Size()) + "|label " + Utf8(f->DisplayLabel()) + "|" + Utf8(f->DisplayName());
  s += std::string("|visible ") + (f->Visible ? "1" : "0") + "|ro " + (f->ReadOnly ? "1" : "0");
  s += std::string("|required ") + (f->Required ? "1" : "0");
  s += "|flags " + std::to_string(f->ProviderFlags.Bits());
  s += "|default " + Utf8(f->DefaultExpression) + "|origin " + Utf8(f->Origin);
  s += "|keys " + Utf8(f->KeyFields) + ";" + Utf8(f->LookupKeyFields) + ";" + Utf8(f->LookupResultField);
  s += std::string("|lookup ") + (f->LookupDataSet() ? "set" : "none");
  s += std::string("|events ") + (f->OnChange ? "change" : "") + (f->OnValidate ? "validate" : "");
  s += "|tag " + std::to_string(f->Tag) + "|name " + Utf8(f->Name());
  s += "|kind " + std::to_string(static_cast<int>(f->FieldKind())) + "|no " + std::to_string(f->FieldNo());
  s += "|offset " + std::to_string(f->Offset()) + "|index " + std::to_string(f->Index());
  s += "|owns " + std::to_string(f->ComponentCount()) + "|state " + std::to_string(f->ComponentState().Bits());
  s += "|style " + std::to_string(f->ComponentStyle().Bits());
  if (const auto* number = dynamic_cast<const fw::TFloatField*>(f)) s += "|precision " + std::to_string(number->Precision);
  return s;
}

std::string AllSettings(const fw::TDataSet& ds) {
  std::string s;
  for (fw::TField* f : *ds.Fields()) s += Settings(f) + "\n";
  return s;
}

std::string Row(const fw::TDataSet& ds) {
  std::string s;
  for (fw::TField* f : *ds.Fields()) s += (s.empty() ? "" : "|") + (f->IsNull() ? std::string("null") : Utf8(f->AsString()));
  return s;
}

// A component that writes down the notices it hears of other components coming and going.
class TNoticeLog : public fw::TComponent {
 public:
  TNoticeLog(fw::TComponent* owner, std::vector<std::string>& log) : fw::TComponent(owner), log_(log) {}

 protected:
  void Notification(fw::TComponent* component, fw::TOperation operation) override {
    fw::TComponent::Notification(component, operation);
    if (component == this) return;
    // A field made anew is told of while it is being made: only its going names it.
    const auto* field = dynamic_cast<const fw::TField*>(component);
    log_.push_back(operation == fw::TOperation::opInsert ? std::string("insert")
                                                         : "remove " + (field ? Utf8(field->FieldName()) : "?"));
  }

 private:
  std::vector<std::string>& log_;
};

class CrvDefaultFieldReuse : public TCrvOpenDatabaseLayer {
 protected:
  void SetUp() override {
    TCrvOpenDatabaseLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    auto t = NewTable(u"items");
    t->AdvFieldDefs().Add(u"ID", adtInteger);
    t->AdvFieldDefs().Add(u"NAME", adtString, 10);
    t->AdvFieldDefs().Add(u"PRICE", adtFloat);
    t->AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t->CreateTable();
    t->Open();
    for (Int32 id = 1; id <= 3; ++id) {
      t->Append();
      t->Fields()->Fields(0)->SetAsInteger(id);
      t->Fields()->Fields(1)->SetAsString(u"n" + fw::IntToStr(id));
      t->Fields()->Fields(2)->SetAsFloat(id + 0.5);
      t->Post();
    }
  }

  std::unique_ptr<TCrvQuery> NewQuery(const UnicodeString& text, fw::TComponent* owner = nullptr) {
    auto q = std::make_unique<TCrvQuery>(owner);
    q->SetDatabaseName(Db->GetDatabaseName());
    q->SetSQLText(text);
    return q;
  }

  // The settings of the fields of a query made afresh over text (with the key parameter).
  std::string FreshSettings(const UnicodeString& text, Int32 key) {
    auto fresh = NewQuery(text);
    if (fresh->Params()->Count() > 0) fresh->Params()->Items(0)->SetAsInteger(key);
    fresh->Open();
    return AllSettings(*fresh);
  }
};

const char16_t* const kPoint = u"SELECT ID, NAME, PRICE FROM items WHERE ID = :id";

TEST_F(CrvDefaultFieldReuse, ACallersSettingOnAFieldIsGoneAfterCloseAndOpen) {
  struct Case {
    const char* what;
    void (*change)(fw::TField* field, fw::TComponent* other);
  };
  const Case cases[] = {
      {"display label", [](fw::TField* f, fw::TComponent*) { f->SetDisplayLabel(u"Label"); }},
      {"visible", [](fw::TField* f, fw::TComponent*) { f->Visible = false; }},
      {"read only", [](fw::TField* f, fw::TComponent*) { f->ReadOnly = true; }},
      {"required", [](fw::TField* f, fw::TComponent*) { f->Required = true; }},
      {"provider flags", [](fw::TField* f, fw::TComponent*) { f->ProviderFlags = {fw::TProviderFlag::pfInKey}; }},
      {"default and origin",
       [](fw::TField* f, fw::TComponent*) {
         f->DefaultExpression = u"1";
         f->Origin = u"items.ID";
       }},
      {"lookup texts",
       [](fw::TField* f, fw::TComponent*) {
         f->KeyFields = u"ID";
         f->LookupKeyFields = u"ID";
         f->LookupResultField = u"NAME";
       }},
      {"events",
       [](fw::TField* f, fw::TComponent*) {
         f->OnChange = [](fw::TField*) {};
         f->OnValidate = [](fw::TField*) {};
       }},
      {"tag", [](fw::TField* f, fw::TComponent*) { f->Tag = 42; }},
      {"name", [](fw::TField* f, fw::TComponent*) { f->SetName(u"NamedField"); }},
      {"precision",
       [](fw::TField* f, fw::TComponent*) {
         if (auto* number = dynamic_cast<fw::TFloatField*>(f)) number->Precision = 3;
       }},
      {"lookup data set",
       [](fw::TField* f, fw::TComponent* other) { f->SetLookupDataSet(static_cast<fw::TDataSet*>(other)); }},
      {"free notification", [](fw::TField* f, fw::TComponent* other) { other->FreeNotification(f); }},
      {"owned component", [](fw::TField* f, fw::TComponent*) { new fw::TComponent(f); }},
      {"designing", [](fw::TField* f, fw::TComponent*) { f->SetDesigning(true); }},
      {"sub-component", [](fw::TField* f, fw::TComponent*) { f->SetSubComponent(true); }},
  };
  const std::string fresh2 = FreshSettings(kPoint, 2);
  for (const Case& c : cases) {
    for (Int32 column = 0; column < 3; ++column) {
      SCOPED_TRACE(std::string(c.what) + ", column " + std::to_string(column));
      auto other = NewQuery(u"SELECT ID FROM items");
      auto q = NewQuery(kPoint);
      if (column == 1) q->Prepare();
      q->Params()->Items(0)->SetAsInteger(1);
      q->Open();
      c.change(q->Fields()->Fields(column), other.get());
      q->Close();
      EXPECT_EQ(q->FieldCount(), 0);
      EXPECT_EQ(q->ComponentCount(), 0);
      EXPECT_EQ(q->FindComponent(u"NamedField"), nullptr);
      q->Params()->Items(0)->SetAsInteger(2);
      q->Open();
      EXPECT_EQ(AllSettings(*q), fresh2);
      EXPECT_EQ(Row(*q), "2|n2|2.5");
      EXPECT_EQ(q->ComponentCount(), 3);
      q->Close();
      // The other component may go first or last: nothing it knew of stays behind.
      other.reset();
      q->Open();
      EXPECT_EQ(AllSettings(*q), fresh2);
    }
  }
}

TEST_F(CrvDefaultFieldReuse, FieldsFoundByNameAfterReopenAreTheQuerysOwnAndReadTheNewRow) {
  auto q = NewQuery(kPoint);
  for (Int32 key : {3, 1, 2, 4, 2}) {
    SCOPED_TRACE(key);
    q->Params()->Items(0)->SetAsInteger(key);
    q->Open();
    fw::TField* name = q->FieldByName(u"name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->DataSet(), q.get());
    EXPECT_EQ(name->Owner(), q.get());
    EXPECT_EQ(name->Index(), 1);
    EXPECT_EQ(q->FindField(u"PRICE"), q->Fields()->Fields(2));
    EXPECT_EQ(q->Fields()->FieldByNumber(1), q->Fields()->Fields(0));
    if (key <= 3) {
      EXPECT_EQ(Utf8(name->AsString()), "n" + std::to_string(key));
      EXPECT_DOUBLE_EQ(q->FieldByName(u"PRICE")->AsFloat(), key + 0.5);
    } else {
      EXPECT_TRUE(q->Eof());
    }
    q->Close();
    EXPECT_EQ(q->FindField(u"NAME"), nullptr);
  }
}

TEST_F(CrvDefaultFieldReuse, OtherColumnsGiveFieldsOfTheirOwnNamesAndTypes) {
  // Each text after the first runs on the query the one before it left.
  const char16_t* const texts[] = {
      u"SELECT ID, NAME, PRICE FROM items WHERE ID = 2",
      u"SELECT PRICE, NAME, ID FROM items WHERE ID = 2",
      u"SELECT ID AS A, NAME AS B, PRICE AS C FROM items WHERE ID = 2",
      u"SELECT ID, NAME FROM items WHERE ID = 2",
      u"SELECT ID, NAME, PRICE, ID AS ID2 FROM items WHERE ID = 2",
      u"SELECT NAME, NAME AS N2, NAME AS N3 FROM items WHERE ID = 2",
      u"SELECT ID, NAME, PRICE FROM items WHERE ID = 2",
  };
  auto q = NewQuery(texts[0]);
  for (const char16_t* text : texts) {
    SCOPED_TRACE(Utf8(text));
    q->SetSQLText(text);
    q->Open();
    auto fresh = NewQuery(text);
    fresh->Open();
    EXPECT_EQ(AllSettings(*q), AllSettings(*fresh));
    EXPECT_EQ(Row(*q), Row(*fresh));
    q->Close();
  }
}

TEST_F(CrvDefaultFieldReuse, AFieldDeletedWhileOpenIsMadeAgainAtTheNextOpen) {
  auto q = NewQuery(kPoint);
  const std::string fresh = FreshSettings(kPoint, 1);
  for (Int32 column = 0; column < 3; ++column) {
    SCOPED_TRACE(column);
    q->Params()->Items(0)->SetAsInteger(1);
    q->Open();
    delete q->Fields()->Fields(column);
    EXPECT_EQ(q->FieldCount(), 2);
    q->Close();
    q->Open();
    EXPECT_EQ(AllSettings(*q), fresh);
    EXPECT_EQ(Row(*q), "1|n1|1.5");
    q->Close();
  }
}

TEST_F(CrvDefaultFieldReuse, EventsAndNoticesComeInTheSameOrderOnEveryRun) {
  std::vector<std::string> log;
  auto q = NewQuery(kPoint);
  auto* watcher = new TNoticeLog(q.get(), log);  // owned by the query: hears of its fields
  q->BeforeOpen = [&](fw::TDataSet*) { log.push_back("before open"); };
  q->AfterOpen = [&](fw::TDataSet* ds) { log.push_back("after open " + Row(*ds)); };
  q->BeforeClose = [&](fw::TDataSet* ds) { log.push_back("before close " + Row(*ds)); };
  q->AfterClose = [&](fw::TDataSet* ds) { log.push_back("after close " + std::to_string(ds->FieldCount())); };
  q->AfterScroll = [&](fw::TDataSet*) { log.push_back("after scroll"); };
  fw::TDataSource source(nullptr);
  source.SetDataSet(q.get());
  source.OnStateChange = [&](fw::TDataSource* s) {
    log.push_back("state " + std::to_string(static_cast<int>(s->DataSet()->State())));
  };
  source.OnDataChange = [&](fw::TDataSource*, fw::TField*) { log.push_back("data change"); };
  std::vector<std::string> runs;
  for (Int32 key : {1, 1, 2}) {
    log.clear();
    q->Params()->Items(0)->SetAsInteger(key);
    q->Open();
    q->Close();
    std::string run;
    for (const std::string& line : log) run += line + "\n";
    runs.push_back(run);
  }
  const std::string expected =
      "before open\n"
      "insert\ninsert\ninsert\n"
      "state 1\n"
      "after open %\n"
      "after scroll\n"
      "before close %\n"
      "state 0\n"
      "remove ID\nremove NAME\nremove PRICE\n"
      "after close 0\n";
  auto with = [&](const std::string& row) {
    std::string s = expected;
    for (std::size_t at; (at = s.find('%')) != std::string::npos;) s.replace(at, 1, row);
    return s;
  };
  EXPECT_EQ(runs[0], with("1|n1|1.5"));
  EXPECT_EQ(runs[1], with("1|n1|1.5"));
  EXPECT_EQ(runs[2], with("2|n2|2.5"));
  source.SetDataSet(nullptr);
  EXPECT_EQ(watcher->Owner(), q.get());
}

// The record buffers of a closed data set serve its next open: nothing of the record they
// held, nor of the BLOB values read through them, may show in the next run.
TEST_F(CrvDefaultFieldReuse, EveryRunReadsItsOwnRecordAndBlobThroughBuffersOfTheRunBefore) {
  auto docs = NewTable(u"docs");
  docs->AdvFieldDefs().Add(u"ID", adtInteger);
  docs->AdvFieldDefs().Add(u"NOTE", adtWideMemo);
  docs->AdvFieldDefs().Add(u"CODE", adtString, 8);
  docs->AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
  docs->CreateTable();
  docs->Open();
  const std::string notes[] = {"", "first note", "", std::string(20000, 'x') + "end"};
  for (Int32 id = 1; id <= 3; ++id) {
    docs->Append();
    docs->Fields()->Fields(0)->SetAsInteger(id);
    if (!notes[id].empty()) docs->Fields()->Fields(1)->SetAsString(fw::FromUtf8(notes[id]));
    if (id != 2) docs->Fields()->Fields(2)->SetAsString(u"c" + fw::IntToStr(id));
    docs->Post();
  }
  docs->Close();
  auto expected = [&](Int32 id) {
    return std::to_string(id) + "|" + (notes[id].empty() ? "null" : notes[id]) + "|" +
           (id == 2 ? "null" : "c" + std::to_string(id));
  };
  auto q = NewQuery(u"SELECT ID, NOTE, CODE FROM docs WHERE ID = :id");
  auto narrow = NewQuery(u"SELECT ID FROM docs WHERE ID = :id");
  // The table component reads the same rows through a filter of its own each time.
  for (Int32 id : {1, 2, 3, 1, 3, 2, 2, 1}) {
    SCOPED_TRACE(id);
    q->Params()->Items(0)->SetAsInteger(id);
    q->Open();
    EXPECT_EQ(Row(*q), expected(id));
    q->Close();
    docs->SetFilterText(u"ID = " + fw::IntToStr(id));
    docs->SetFiltered(true);
    docs->Open();
    EXPECT_EQ(Row(*docs), expected(id));
    docs->Close();
    // Records of another size between two runs.
    if (id == 3) {
      q->SetSQLText(u"SELECT CODE, ID FROM docs WHERE ID = :id");
      q->Params()->Items(0)->SetAsInteger(id);
      q->Open();
      EXPECT_EQ(Row(*q), "c3|3");
      q->Close();
      q->SetSQLText(u"SELECT ID, NOTE, CODE FROM docs WHERE ID = :id");
    }
    narrow->Params()->Items(0)->SetAsInteger(id);
    narrow->Open();
    EXPECT_EQ(Row(*narrow), std::to_string(id));
    narrow->Close();
  }
}

std::string Definitions(const fw::TFieldDefs& defs) {
  std::string s;
  for (Int32 i = 0; i < defs.Count(); ++i) {
    const fw::TFieldDef* d = defs.Items(i);
    s += Utf8(d->Name()) + " " + std::to_string(static_cast<int>(d->DataType())) + " " + std::to_string(d->Size()) +
         " " + std::to_string(d->Precision()) + " " + std::to_string(d->Attributes().Bits()) + " " +
         std::to_string(d->FieldNo()) + (d->InternalCalcField ? " calc" : "") + "\n";
  }
  return s;
}

std::string Definitions(const TCrvAdvFieldDefs& defs) {
  std::string s;
  for (Int32 i = 0; i < defs.Count(); ++i) {
    const TCrvAdvFieldDef* d = defs.Items(i);
    // (FieldNo is the column's object id in the query's own result table.)
    s += Utf8(d->Name) + " " + std::to_string(d->DataType) + " " +
         std::to_string(d->Size) + (d->Required ? " required" : "") + "\n";
  }
  return s;
}

// What a query shows of its definitions: the framework's, the advanced ones, the engine's
// visible fields and, when asked, the restructure copy (asking for which makes the copy).
std::string AllDefinitions(const TCrvQuery& q, bool restructure) {
  return "framework\n" + Definitions(*q.FieldDefs()) + "advanced\n" + Definitions(q.ReadAdvFieldDefs()) +
         "engine " + std::to_string(q.EngineFieldDefs().GetCount()) +
         (restructure ? "\nrestructure\n" + Definitions(q.RestructureFieldDefs()) : std::string());
}

// The definitions a query converted at its last open may serve the next one: whatever a
// caller changed in them meanwhile, each open shows what a query made afresh shows, and a
// closed query what it showed before.
TEST_F(CrvDefaultFieldReuse, DefinitionsChangedBetweenRunsAreMadeAgain) {
  struct Case {
    const char* what;
    void (*change)(TCrvQuery& q);
  };
  const Case cases[] = {
      {"nothing", [](TCrvQuery&) {}},
      {"a definition's size", [](TCrvQuery& q) { q.FieldDefs()->Items(1)->SetSize(3); }},
      {"a definition's attributes", [](TCrvQuery& q) { q.FieldDefs()->Items(0)->SetAttributes({}); }},
      {"the framework list emptied", [](TCrvQuery& q) { q.FieldDefs()->Clear(); }},
      {"a definition added", [](TCrvQuery& q) { q.FieldDefs()->Add(u"EXTRA", fw::ftInteger); }},
      {"an internal calculation mark", [](TCrvQuery& q) { q.FieldDefs()->Items(2)->InternalCalcField = true; }},
      {"the advanced list filled", [](TCrvQuery& q) { q.AdvFieldDefs().Add(u"EXTRA", adtInteger); }},
      {"the restructure list changed", [](TCrvQuery& q) { q.RestructureFieldDefs().Clear(); }},
      {"a run of another statement",
       [](TCrvQuery& q) {
         q.SetSQLText(u"SELECT NAME, ID FROM items WHERE ID = 1");
         q.Open();
         q.Close();
         q.SetSQLText(kPoint);
         q.Prepare();
       }},
  };
  auto fresh = NewQuery(kPoint);
  fresh->Params()->Items(0)->SetAsInteger(2);
  fresh->Open();
  const std::string open = AllDefinitions(*fresh, false);
  fresh->Close();
  const std::string closed = AllDefinitions(*fresh, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto q = NewQuery(kPoint);
    // Prepared, a query runs the same statement over the same result table every time.
    q->Prepare();
    for (Int32 run = 0; run < 4; ++run) {
      q->Params()->Items(0)->SetAsInteger(2);
      q->Open();
      EXPECT_EQ(AllDefinitions(*q, false), open);
      EXPECT_EQ(Row(*q), "2|n2|2.5");
      q->Close();
      if (run == 3) {
        EXPECT_EQ(AllDefinitions(*q, true), closed);
      }
      if (run == 1) c.change(*q);
    }
  }
}

// A table the engine keeps between its statements holds its fields as they were between a
// close and the next open, and takes them back unbound again: a field that no longer bears
// its column's name is not taken back, and every open reads as a table opened afresh.
TEST_F(CrvDefaultFieldReuse, AKeptTablesFieldsComeBackBoundAsAFreshTablesOrAreMadeAgain) {
  struct Case {
    const char* what;
    const char* rename;  // the kept field of NAME gets this name while the table is closed
  };
  const Case cases[] = {
      {"nothing changed", nullptr},
      {"a kept field renamed", "OTHER"},
      {"a kept field renamed in case only", "name"},
      {"a kept field given the name of another column", "PRICE"},
  };
  auto fresh = NewTable(u"items");
  fresh->Open();
  const std::string settings = AllSettings(*fresh);
  ASSERT_EQ(fresh->Fields()->Count(), 3);
  fresh->Close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = NewTable(u"items");
    t->KeepDefinitionsOnClose = true;
    for (Int32 run = 0; run < 4; ++run) {
      t->Open();
      EXPECT_EQ(AllSettings(*t), settings);
      EXPECT_EQ(t->CalcFieldsSize(), 0);
      EXPECT_EQ(Row(*t), "1|n1|1.5");
      t->Last();
      EXPECT_EQ(Row(*t), "3|n3|3.5");
      t->Close();
      if (run != 1 || !c.rename) continue;
      Int32 renamed = 0;
      for (int i = 0; i < t->ComponentCount(); ++i)
        if (auto* field = dynamic_cast<fw::TField*>(t->Components(i)); field && field->FieldName() == u"NAME") {
          field->SetFieldName(fw::UnicodeString(c.rename, c.rename + std::char_traits<char>::length(c.rename)));
          ++renamed;
        }
      ASSERT_EQ(renamed, 1);
    }
  }
}

class CrvDefaultFieldReuseShared : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
  }
};

TEST_F(CrvDefaultFieldReuseShared, AReopenedQuerySeesAnotherSessionsChange) {
  auto [a, b] = OpenSharedFile();
  auto table = std::make_unique<TCrvTable>(nullptr);
  table->SetSessionName(u"Alpha");
  table->SetDatabaseName(a->GetDatabaseName());
  table->SetTableName(u"items");
  table->AdvFieldDefs().Add(u"ID", adtInteger);
  table->AdvFieldDefs().Add(u"NAME", adtString, 10);
  table->AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
  table->CreateTable();
  auto q = std::make_unique<TCrvQuery>(nullptr);
  q->SetSessionName(u"Alpha");
  q->SetDatabaseName(a->GetDatabaseName());
  q->SetSQLText(u"SELECT ID, NAME FROM items WHERE ID = :id");
  auto writer = std::make_unique<TCrvQuery>(nullptr);
  writer->SetSessionName(u"Beta");
  writer->SetDatabaseName(b->GetDatabaseName());
  struct Step {
    const char16_t* change;  // run by the other session first (nullptr: none)
    Int32 key;
    const char* row;
  };
  const Step steps[] = {
      {nullptr, 7, ""},
      {u"INSERT INTO items VALUES (7, 'seven')", 7, "7|seven"},
      {u"UPDATE items SET NAME = 'sieben' WHERE ID = 7", 7, "7|sieben"},
      {u"DELETE FROM items WHERE ID = 7", 7, ""},
  };
  for (const Step& step : steps) {
    if (step.change) {
      writer->SetSQLText(step.change);
      writer->ExecSQL();
    }
    q->Params()->Items(0)->SetAsInteger(step.key);
    q->Open();
    EXPECT_EQ(q->Eof() ? std::string() : Row(*q), step.row);
    q->Close();
  }
  q.reset();
  writer.reset();
  table.reset();
  a->Close();
  b->Close();
}

}  // namespace
}  // namespace crv::testing
