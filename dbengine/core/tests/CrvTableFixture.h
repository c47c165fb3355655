// A table over the doubles, made and filled in a few lines: a database data object, a
// session, a cursor on the table, and helpers that insert records and read fields.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "dbengine/core/tests/CrvTableDoubles.h"
#include "dbengine/core/tests/CrvTestSupport.h"

namespace crv::testing {

struct TFieldSpec {
  const char* Name;
  TCrvAdvancedFieldType Type;
  Int32 Size = 0;
};

struct TIndexSpec {
  const char* Name;
  std::vector<const char*> Columns;
  bool Unique = false;
  bool Primary = false;
};

// A string list made in one expression; it stands wherever a TStrings& is asked for.
struct TNames {
  std::unique_ptr<fw::TStringList> List = std::make_unique<fw::TStringList>();
  operator fw::TStrings&() const { return *List; }
};
inline TNames Strings(std::initializer_list<const char16_t*> items) {
  TNames names;
  for (const char16_t* s : items) names.List->Add(s);
  return names;
}

class TTableFixture : public ::testing::Test {
 protected:
  TTableFixture() : savedRandom_(TCrvBaseConstraintManager::RandomNumber) {
    RegisterIndexClass([](TCrvBaseIndexManager* m) { return std::make_unique<TSortedVectorIndex>(m); });
    IndexStore().clear();
    TCrvBaseConstraintManager::RandomNumber = [this] { return NextRandom++; };
    Session.SessionID = 0;
  }
  ~TTableFixture() override {
    Buffers.clear();
    Cursors.clear();
    RegisterIndexClass(nullptr);
    IndexStore().clear();
    TCrvBaseConstraintManager::RandomNumber = savedRandom_;
  }

  // Creates the table and opens Cursor (the first cursor) on it.
  void CreateTable(const std::vector<TFieldSpec>& fields, const std::vector<TIndexSpec>& indexes = {},
                   const std::function<void(TCrvConstraintDefs&)>& constraints = {}) {
    TCrvFieldDefs fieldDefs;
    for (const TFieldSpec& f : fields) {
      TCrvFieldDef* d = fieldDefs.Add();
      d->Name = f.Name;
      d->SetDataType(f.Type, f.Size);
      if (FieldSetup) FieldSetup(*d);
    }
    TCrvIndexDefs indexDefs;
    for (const TIndexSpec& i : indexes) {
      TCrvIndexDef* d = indexDefs.Add();
      d->Name = i.Name;
      d->Unique = i.Unique;
      d->Primary = i.Primary;
      d->SetColumnCount(static_cast<Int32>(i.Columns.size()));
      for (std::size_t c = 0; c < i.Columns.size(); ++c) {
        d->GetColumn(static_cast<Int32>(c))->FieldName = fw::os::AnsiToWide(i.Columns[c]);
        d->GetColumn(static_cast<Int32>(c))->MaxIndexedSize = 20;
      }
    }
    TCrvConstraintDefs constraintDefs;
    if (constraints) constraints(constraintDefs);
    TTestCursor creator(Database, Session, TableName);
    creator.CreateTable(&fieldDefs, &indexDefs, &constraintDefs);
    Cursor = &OpenCursor(Session);
  }

  TTestCursor& OpenCursor(TCrvBaseSession& session) {
    Cursors.push_back(std::make_unique<TTestCursor>(Database, session, TableName));
    TTestCursor& c = *Cursors.back();
    c.OpenTable(nullptr, nullptr, nullptr);
    c.InitFieldDefs();
    Buffers.push_back(std::make_unique<std::vector<Byte>>(static_cast<std::size_t>(c.RecordBufferSize + 16)));
    c.CurrentRecord = Buffers.back()->data();
    return c;
  }

  TTestTableData& Table() { return Cursor->Table(); }

  // Inserts one record: null for a missing value, else the integer or the text.
  struct V {
    V() : null(true) {}
    V(int i) : isText(false), i(i) {}
    V(long long i) : isText(false), i(i) {}
    V(const char* t) : isText(true), text(t) {}
    bool null = false;
    bool isText = false;
    long long i = 0;
    std::string text;
  };
  TCrvRecordID Insert(std::initializer_list<V> values, TTestCursor* cursor = nullptr) {
    TTestCursor& c = cursor ? *cursor : *Cursor;
    c.InitRecordBuffer(c.CurrentRecord, true);
    Int32 n = 0;
    for (const V& v : values) Set(c, n++, v);
    c.PostRecord(true);
    return c.CurrentRecordID;
  }
  void Set(TTestCursor& c, Int32 fieldNo, const V& v) {
    TCrvVariant value(bdtUnknown);
    if (v.null) {
      value.SetNull();
    } else if (v.isText) {
      value.SetAsAnsiString(v.text);
    } else {
      value.SetAsLargeInt(v.i);
    }
    c.SetFieldValue(value, fieldNo, nullptr, true);
  }
  // The field of the cursor's current record as a number (-999 for null).
  long long Int(Int32 fieldNo, TTestCursor* cursor = nullptr) {
    TTestCursor& c = cursor ? *cursor : *Cursor;
    TCrvVariant value(bdtUnknown);
    c.GetFieldValue(value, fieldNo, true);
    return value.IsNull() ? -999 : value.GetAsLargeInt();
  }
  // Field 0 of every record the cursor steps through from the start.
  std::vector<long long> Walk(TTestCursor& c, TCrvGetRecordMode mode = grmNext) {
    std::vector<long long> out;
    if (mode == grmNext)
      c.SetToBegin();
    else
      c.SetToEnd();
    while (c.GetRecord(mode) == grrOK) out.push_back(Int(0, &c));
    return out;
  }

  Int32 IndexID(const char16_t* name) { return Table().IndexManager->IndexDefs->FindByName(name)->ObjectID; }

  TTestDatabaseData Database;
  TTestSession Session;
  TTestExpressionServices Services;
  UnicodeString TableName = u"Orders";
  TTestCursor* Cursor = nullptr;
  std::function<void(TCrvFieldDef&)> FieldSetup;
  int NextRandom = 7;
  std::vector<std::unique_ptr<TTestCursor>> Cursors;
  std::vector<std::unique_ptr<std::vector<Byte>>> Buffers;

 private:
  std::function<int()> savedRandom_;
};

}  // namespace crv::testing
