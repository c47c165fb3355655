// The engine's expression services answered by this layer's expressions: a MEMORY table's
// text default values and a cursor filter are parsed and evaluated by the real grammar,
// and a filter's conditions on an indexed field go through the index planning and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/storage/CrvBTreeRecordIndex.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/CrvMemoryEngine.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing {
namespace {

class CrvExpressionServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallExpressionServices();
    RegisterBTreeRecordIndex();
    session_.DatabaseName = u"MEMORY";
    session_.SetConnected(true);
  }
  // The components of earlier tests (a database kept connected by the default session, say)
  // go before the engine's databases they are connected to.
  static void TearDownTestSuite() { CrvSessionsFinalize(); }
  void TearDown() override {
    if (!cursor_) return;
    cursor_->CloseTable();
    MemoryManager.FreeAndNil(buffer_);
    TCrvLocalCursor dropper(&session_);
    dropper.TableName = cursor_->TableName;
    dropper.DeleteTable();
  }

  // ID integer (primary key), NAME string 20, NUM integer; defaults as given (null: none).
  TCrvLocalCursor& Create(const char* nameDefault, const char* numDefault) {
    TCrvFieldDefs fields;
    const char* names[] = {"ID", "NAME", "NUM"};
    const TCrvAdvancedFieldType types[] = {adtInteger, adtString, adtInteger};
    const char* defaults[] = {nullptr, nameDefault, numDefault};
    for (int i = 0; i < 3; ++i) {
      TCrvFieldDef* d = fields.Add();
      d->Name = names[i];
      d->SetDataType(types[i], i == 1 ? 20 : 0);
      if (defaults[i]) d->DefaultValue.SetAsAnsiString(defaults[i]);
    }
    TCrvIndexDefs indexes;
    TCrvIndexDef* pk = indexes.Add();
    pk->Name = "PK";
    pk->Unique = pk->Primary = true;
    pk->SetColumnCount(1);
    pk->GetColumn(0)->FieldName = u"ID";
    TCrvConstraintDefs constraints;
    auto* key = constraints.AddPrimaryKey();
    key->Name = "C_PK";
    key->TargetName = "PK";
    key->Columns.push_back({"ID", 0});
    const UnicodeString name =
        u"X" + fw::os::AnsiToWide(std::to_string(fw::os::GetCurrentProcessId()) + "_" + std::to_string(++counter_));
    {
      TCrvLocalCursor creator(&session_);
      creator.TableName = name;
      creator.CreateTable(&fields, &indexes, &constraints);
    }
    cursor_ = std::make_unique<TCrvLocalCursor>(&session_);
    cursor_->TableName = name;
    cursor_->OpenTable(nullptr, nullptr, nullptr);
    buffer_ = cursor_->AllocRecordBuffer();
    cursor_->CurrentRecord = buffer_;
    return *cursor_;
  }

  void Insert(long long id, const char* name, long long num) {
    TCrvLocalCursor& c = *cursor_;
    c.InitRecordBuffer(c.CurrentRecord, true);
    TCrvVariant key;
    key.SetAsLargeInt(id);
    c.SetFieldValue(key, 0, nullptr, true);
    if (name) {
      TCrvVariant text;
      text.SetAsAnsiString(name);
      c.SetFieldValue(text, 1, nullptr, true);
    }
    if (num >= 0) {
      TCrvVariant number;
      number.SetAsLargeInt(num);
      c.SetFieldValue(number, 2, nullptr, true);
    }
    c.PostRecord(true);
  }

  std::string Field(Int32 no) {
    TCrvVariant v;
    cursor_->GetFieldValue(v, no, true);
    return v.IsNull() ? "<null>" : v.GetAsAnsiString();
  }

  std::vector<std::string> Ids() {
    std::vector<std::string> out;
    cursor_->SetToBegin();
    while (cursor_->GetRecord(grmNext) == grrOK) out.push_back(Field(0));
    return out;
  }

  TCrvLocalSession session_;
  std::unique_ptr<TCrvLocalCursor> cursor_;
  Byte* buffer_ = nullptr;
  int counter_ = 0;
};

TEST_F(CrvExpressionServicesTest, TextDefaultsAreEvaluatedOrTakenLiterally) {
  struct Case {
    const char* stored;
    bool expression;
  } cases[] = {
      {"'AB' || 'CD'", true}, {"1 + 2", true}, {"12", false}, {"UPPER('x')", true},
      {"1 2", false},           {"NAME", false}, {"", false},
  };
  for (const Case& c : cases) {
    TCrvVariant v;
    v.SetAsAnsiString(c.stored);
    EXPECT_EQ(IsDefaultValueExpression(v), c.expression) << c.stored;
  }
  TCrvVariant number;
  number.SetAsInteger(3);
  EXPECT_FALSE(IsDefaultValueExpression(number)) << "only texts are expressions";

  Create("'AB' || 'CD'", "1 + 2");
  Insert(1, nullptr, -1);
  Insert(2, "given", 7);
  ASSERT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetRecord(grmNext), grrOK);
  EXPECT_EQ(Field(1), "ABCD");
  EXPECT_EQ(Field(2), "3");
  ASSERT_EQ(cursor_->GetRecord(grmNext), grrOK);
  EXPECT_EQ(Field(1), "given");
  EXPECT_EQ(Field(2), "7");
}

TEST_F(CrvExpressionServicesTest, FiltersSelectRecordsThroughTheIndexAndAlone) {
  Create("'n'", "12");
  const char* names[] = {"alpha", "beta", "gamma", "delta", "beta"};
  for (int i = 0; i < 5; ++i) Insert(i + 1, names[i], (i + 1) * 10);
  struct Case {
    const char16_t* filter;
    std::vector<std::string> ids;
  } cases[] = {
      {u"NUM > 20", {"3", "4", "5"}},
      {u"NAME = 'beta'", {"2", "5"}},
      {u"ID >= 2 AND ID <= 4 AND NUM <> 30", {"2", "4"}},
      {u"ID = 5 OR NAME LIKE 'a%'", {"1", "5"}},
      {u"ID IN (1, 3) AND NOT NAME = 'gamma'", {"1"}},
  };
  for (const Case& c : cases) {
    cursor_->SetFilter(c.filter, false, false);
    EXPECT_EQ(Ids(), c.ids) << fw::os::WideToAnsi(c.filter);
    cursor_->ClearFilter();
  }
  EXPECT_EQ(Ids().size(), 5u);
  // Refused filters leave the one in force alone; the refusal says what is wrong where.
  cursor_->SetFilter(u"NUM < 30", false, false);
  ExpectCrvError([&] { cursor_->SetFilter(u") NUM", false, false); }, 30060,
                 u"Unexpected symbol ')' found at line 1, column 1 - Native error: 30060");
  ExpectCrvError([&] { cursor_->SetFilter(u"NOPE = 1", false, false); }, 30115,
                 u"Field 'NOPE' not found - Native error: 30115");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
}

// The filter's options reach its comparisons: case ignored, and a constant ending in "*"
// compared as a prefix only when partial comparison is asked for.
TEST_F(CrvExpressionServicesTest, FilterOptionsIgnoreCaseAndComparePrefixes) {
  Create("'n'", "12");
  const char* names[] = {"alpha", "beta", "gamma", "Betamax", "beta"};
  for (int i = 0; i < 5; ++i) Insert(i + 1, names[i], (i + 1) * 10);
  struct Case {
    const char16_t* filter;
    bool caseInsensitive, partial;
    std::vector<std::string> ids;
  } cases[] = {
      {u"NAME = 'BETA'", false, false, {}},
      {u"NAME = 'BETA'", true, false, {"2", "5"}},
      {u"NAME = 'beta*'", false, false, {}},
      {u"NAME = 'beta*'", false, true, {"2", "5"}},
      {u"NAME = 'BETA*'", true, true, {"2", "4", "5"}},
      {u"NAME = 'G*' OR NUM = 10", true, true, {"1", "3"}},
  };
  for (const Case& c : cases) {
    cursor_->SetFilter(c.filter, c.caseInsensitive, c.partial);
    EXPECT_EQ(Ids(), c.ids) << fw::os::WideToAnsi(c.filter) << " ci=" << c.caseInsensitive << " partial=" << c.partial;
    EXPECT_EQ(cursor_->GetRecordCount(), static_cast<Int64>(c.ids.size()));
    cursor_->ClearFilter();
  }
}

// Locate and LocateFieldValue find the first matching visible record, in the cursor's
// order, and read it; a miss leaves position and buffer as they were.
TEST_F(CrvExpressionServicesTest, LocateAndFieldValueSearchFindTheFirstMatch) {
  Create("'n'", nullptr);
  const char* names[] = {"alpha", "beta", "gamma", "Betamax", "beta"};
  for (int i = 0; i < 5; ++i) Insert(i + 1, names[i], i == 2 ? -1 : (i + 1) * 10);  // gamma: NUM NULL
  auto locate = [&](const std::vector<const char16_t*>& fields, const std::vector<std::string>& keys, bool partial,
                    bool ci) {
    fw::TStringList names;
    for (const char16_t* f : fields) names.Add(f);
    std::vector<TCrvVariant> values(keys.size());
    std::vector<TCrvVariant*> pointers;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != "<null>") values[i].SetAsAnsiString(keys[i]);
      pointers.push_back(&values[i]);
    }
    return cursor_->Locate(names, pointers, partial, ci) ? Field(0) : "-";
  };
  EXPECT_EQ(locate({u"NAME"}, {"beta"}, false, false), "2");
  EXPECT_EQ(locate({u"NAME"}, {"BETA"}, false, false), "-");
  EXPECT_EQ(Field(0), "2") << "a miss keeps the record";
  EXPECT_EQ(locate({u"NAME"}, {"BETA"}, false, true), "2");
  EXPECT_EQ(locate({u"NAME"}, {"Beta"}, true, false), "4");
  EXPECT_EQ(locate({u"NAME", u"ID"}, {"beta", "5"}, false, false), "5");
  EXPECT_EQ(locate({u"NUM"}, {"<null>"}, false, false), "3") << "NULL finds NULL";
  EXPECT_EQ(locate({u"ID"}, {"5"}, false, false), "5") << "over the primary key";
  ExpectCrvError([&] { locate({u"NAME", u"ID"}, {"beta"}, false, false); }, 30112,
                 u"Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 30112");

  // Operators as the expressions number them; a NULL field is below every value.
  struct Case {
    Int32 op;
    long long value;
    const char* first;
  } cases[] = {
      {1, 40, "4"}, {2, 10, "2"}, {3, 20, "4"}, {4, 20, "1"}, {5, 40, "4"}, {6, 20, "1"},
      {4, 5, "3"},   // only the NULL is below 5
      {6, 5, "3"},
      {2, 999, "1"},
      {1, 999, "-"},
  };
  for (const Case& c : cases) {
    TCrvVariant value;
    value.SetAsLargeInt(c.value);
    const bool found = cursor_->LocateFieldValue(u"NUM", c.op, value);
    EXPECT_EQ(found ? Field(0) : "-", c.first) << "operator " << c.op << " value " << c.value;
  }
}

// Locate and LocateFieldValue on the primary key leave the search to the table data's
// planning: the index finds the record, so the cursor's filter is asked about a few records,
// not about every record before the one found.
TEST_F(CrvExpressionServicesTest, LocateOnAnIndexedFieldReadsOnlyWhatTheIndexFinds) {
  Create("'n'", nullptr);
  constexpr int kRows = 400;
  for (int i = 1; i <= kRows; ++i) Insert(i, "row", i);
  cursor_->SetFilter(u"NUM > 0", false, false);
  auto& services = ExpressionServices();
  const auto original = services.GetBooleanValue;
  int asked = 0;
  services.GetBooleanValue = [&](TCrvExpression* e) {
    ++asked;
    return original(e);
  };
  struct TRestore {
    TCrvExpressionServices& services;
    decltype(services.GetBooleanValue) original;
    ~TRestore() { services.GetBooleanValue = original; }
  } restore{services, original};
  fw::TStringList names;
  names.Add(u"ID");
  TCrvVariant key;
  key.SetAsLargeInt(kRows);
  std::vector<TCrvVariant*> keys{&key};
  cursor_->SetToBegin();
  ASSERT_TRUE(cursor_->Locate(names, keys, false, false));
  EXPECT_EQ(Field(0), std::to_string(kRows));
  EXPECT_LT(asked, 10) << "records asked about";
  asked = 0;
  cursor_->SetToBegin();
  ASSERT_TRUE(cursor_->LocateFieldValue(u"ID", 1, key));
  EXPECT_EQ(Field(0), std::to_string(kRows));
  EXPECT_LT(asked, 10) << "records asked about";
}

}  // namespace
}  // namespace crv::testing
