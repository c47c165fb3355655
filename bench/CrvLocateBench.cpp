// The cursor's Locate and LocateFieldValue on a MEMORY table of 100,000 rows, for the key of
// the last row stored: through the table data's search, which plans the scan over the
// primary key, against the record-by-record walk that compares every row's value (what the
// cursor did before it handed its search to the planner). Also a Locate on a field without
// an index, which must walk, for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/storage/CrvBTreeRecordIndex.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/rtl/StringLists.h"

using namespace crv;

namespace {

constexpr Int32 kRows = 100000;

// ID integer (primary key), NAME string 20, NUM integer (no index); row n has ID n.
struct TTable {
  TCrvLocalSession Session;
  std::unique_ptr<TCrvLocalCursor> Cursor;
  Byte* Buffer = nullptr;

  TTable() {
    InstallExpressionServices();
    RegisterBTreeRecordIndex();
    Session.DatabaseName = u"MEMORY";
    Session.SetConnected(true);
    TCrvFieldDefs fields;
    const char* names[] = {"ID", "NAME", "NUM"};
    const TCrvAdvancedFieldType types[] = {adtInteger, adtString, adtInteger};
    for (int i = 0; i < 3; ++i) {
      TCrvFieldDef* d = fields.Add();
      d->Name = names[i];
      d->SetDataType(types[i], i == 1 ? 20 : 0);
    }
    TCrvIndexDefs indexes;
    TCrvIndexDef* pk = indexes.Add();
    pk->Name = "PK";
    pk->Unique = pk->Primary = true;
    pk->SetColumnCount(1);
    pk->GetColumn(0)->FieldName = u"ID";
    TCrvConstraintDefs constraints;
    {
      TCrvLocalCursor creator(&Session);
      creator.TableName = u"LOCATEBENCH";
      creator.CreateTable(&fields, &indexes, &constraints);
    }
    Cursor = std::make_unique<TCrvLocalCursor>(&Session);
    Cursor->TableName = u"LOCATEBENCH";
    Cursor->OpenTable(nullptr, nullptr, nullptr);
    Buffer = Cursor->AllocRecordBuffer();
    Cursor->CurrentRecord = Buffer;
    for (Int32 n = 1; n <= kRows; ++n) {
      Cursor->InitRecordBuffer(Buffer, false);
      TCrvVariant v;
      v.SetAsInteger(n);
      Cursor->SetFieldValue(v, 0, nullptr, true);
      Cursor->SetFieldValue(v, 2, nullptr, true);
      TCrvVariant name;
      name.SetAsAnsiString("row" + std::to_string(n));
      Cursor->SetFieldValue(name, 1, nullptr, true);
      Cursor->PostRecord(true);
    }
  }
  ~TTable() {
    MemoryManager.FreeAndNil(Buffer);
    Cursor.reset();
    TCrvLocalCursor dropper(&Session);
    dropper.TableName = u"LOCATEBENCH";
    dropper.DeleteTable();
  }

  // The walk the cursor used to do: every visible record read and its field compared.
  bool WalkFor(Int32 fieldNo, const TCrvVariant& key) {
    const TCrvFieldDef& f = *Cursor->FieldDefs->GetItem(fieldNo);
    Cursor->SetToBegin();
    while (Cursor->GetRecord(grmNext) == grrOK) {
      if (GetBufferBit(fieldNo, Buffer)) continue;
      TCrvVariant v(f.BaseFieldType);
      v.SetData(Buffer + f.MemoryOffset, f.MemoryDataSize, false, f.BaseFieldType);
      if (v.Compare(key, false, false, false) == 0) return true;
    }
    return false;
  }
};

TTable& Table() {
  static TTable table;
  return table;
}

void BM_LocateLastKey_IndexPlanned(benchmark::State& state) {
  TTable& t = Table();
  fw::TStringList fields;
  fields.Add(u"ID");
  TCrvVariant key;
  key.SetAsInteger(kRows);
  std::vector<TCrvVariant*> keys{&key};
  for (auto _ : state) benchmark::DoNotOptimize(t.Cursor->Locate(fields, keys, false, false));
}
BENCHMARK(BM_LocateLastKey_IndexPlanned)->Unit(benchmark::kMicrosecond);

void BM_LocateFieldValueLastKey_IndexPlanned(benchmark::State& state) {
  TTable& t = Table();
  TCrvVariant key;
  key.SetAsInteger(kRows);
  for (auto _ : state) benchmark::DoNotOptimize(t.Cursor->LocateFieldValue(u"ID", 1, key));
}
BENCHMARK(BM_LocateFieldValueLastKey_IndexPlanned)->Unit(benchmark::kMicrosecond);

void BM_LocateLastKey_RecordWalkAsBefore(benchmark::State& state) {
  TTable& t = Table();
  TCrvVariant key;
  key.SetAsInteger(kRows);
  for (auto _ : state) benchmark::DoNotOptimize(t.WalkFor(0, key));
}
BENCHMARK(BM_LocateLastKey_RecordWalkAsBefore)->Unit(benchmark::kMillisecond);

void BM_LocateLastValue_NoIndex(benchmark::State& state) {
  TTable& t = Table();
  fw::TStringList fields;
  fields.Add(u"NUM");
  TCrvVariant key;
  key.SetAsInteger(kRows);
  std::vector<TCrvVariant*> keys{&key};
  for (auto _ : state) benchmark::DoNotOptimize(t.Cursor->Locate(fields, keys, false, false));
}
BENCHMARK(BM_LocateLastValue_NoIndex)->Unit(benchmark::kMillisecond);

}  // namespace
