// The field manager through a table of the doubles: auto-increment values of inserts,
// sequence values of sessions, default values, record layouts and the counter block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>

#include "dbengine/core/tests/CrvTableFixture.h"

using namespace crv;
using namespace crv::testing;

namespace {

class CrvFieldManager : public TTableFixture {
 protected:
  TCrvBaseFieldManager& Fields() { return *Table().FieldManager; }
};

TEST_F(CrvFieldManager, InsertsNumberAutoincFieldsAndRespectGivenValues) {
  CreateTable({{"ID", adtAutoInc}, {"Name", adtString, 10}});
  Insert({V(), "a"});
  EXPECT_EQ(Int(0), 1);
  Insert({V(), "b"});
  Insert({V(), "c"});
  EXPECT_EQ(Int(0), 3);
  Insert({10, "d"});
  Insert({V(), "e"});
  EXPECT_EQ(Int(0), 11);
  Insert({5, "f"});  // below the counter: kept, the counter stays
  Insert({V(), "g"});
  EXPECT_EQ(Int(0), 12);
  EXPECT_EQ(Cursor->GetLastAutoincValue(0), 12);
}

TEST_F(CrvFieldManager, GivenNegativeValueIsReadWithItsSign) {
  CreateTable({{"ID", adtAutoIncShortInt}});
  Insert({-5});
  // A negative value is below the counter (0) and must not raise it to 251.
  Insert({V()});
  EXPECT_EQ(Int(0), 1);
  EXPECT_EQ(ReadIntegerField(*Cursor->FieldDefs->GetItem(0), Cursor->CurrentRecord), 1);
}

TEST_F(CrvFieldManager, MaximumCyclingAndIncrement) {
  struct Case {
    const char* what;
    Int64 increment, max, min;
    bool cycled;
    std::vector<long long> values;  // -1: the fourth value fails with 20160
  };
  const Case cases[] = {
      {"maximum 3, not cycled", 1, 3, 0, false, {1, 2, 3, -1}},
      {"maximum 3, cycled to 0", 1, 3, 0, true, {1, 2, 3, 0}},
      {"increment 0 counts as 1", 0, 0, 0, false, {1, 2, 3, 4}},
      {"increment 5", 5, 0, 0, false, {5, 10, 15, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldSetup = [&](TCrvFieldDef& f) {
      f.AutoincIncrement = c.increment;
      f.AutoincMaxValue = c.max;
      f.AutoincMinValue = c.min;
      f.AutoincCycled = c.cycled;
    };
    TableName = fw::os::AnsiToWide(c.what);
    CreateTable({{"ID", adtAutoInc}});
    for (long long expected : c.values) {
      if (expected == -1) {
        const auto raised = Raised([&] { Insert({V()}); });
        EXPECT_EQ(raised.NativeError, 20160);
        EXPECT_EQ(raised.Message, u"Autoinc max value exceeded for field 'ID' - Native error: 20160");
      } else {
        Insert({V()});
        EXPECT_EQ(Int(0), expected);
      }
    }
  }
}

TEST_F(CrvFieldManager, GeneratedValueThatDoesNotFitTheFieldIsRefused) {
  FieldSetup = [](TCrvFieldDef& f) { f.AutoincInitialValue = 254; };
  CreateTable({{"ID", adtAutoIncByte}});
  Insert({V()});
  EXPECT_EQ(Int(0), 255);
  const auto raised = Raised([&] { Insert({V()}); });
  EXPECT_EQ(raised.NativeError, 20163);
  EXPECT_EQ(Table().RecordManager->RecordCount, 1);
  EXPECT_EQ(Fields().AutoincValues[0], 255);  // the counter did not move
}

TEST_F(CrvFieldManager, LastValueComesFromTheSessionOrTheCounter) {
  CreateTable({{"ID", adtAutoInc}, {"N", adtInteger}});
  TTestSession other;
  other.SessionID = 1;
  TTestCursor& second = OpenCursor(other);
  Insert({V(), 1});
  Insert({V(), 2});
  Insert({V(), 3}, &second);
  EXPECT_EQ(Cursor->GetLastAutoincValue(0), 2);
  EXPECT_EQ(second.GetLastAutoincValue(0), 3);
  TTestSession fresh;
  EXPECT_EQ(Fields().GetLastAutoincValue(&fresh, 0), 3);  // the table's counter
  EXPECT_EQ(Fields().GetLastAutoincValue(&fresh, 1), 0);  // not an auto-increment field
  fresh.MultiUser = true;
  ExpectCrvError([&] { Fields().GetLastAutoincValue(&fresh, 0); }, 30012,
                          u"No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first - Native "
                          u"error: 30012");
  ExpectCrvError([&] { Fields().GetNextAutoincValue(2); }, 30402, u"Field #2 not found - Native error: 30402");
  Cursors.pop_back();
}

TEST_F(CrvFieldManager, EmptyTableRestartsTheCounters) {
  FieldSetup = [](TCrvFieldDef& f) { f.AutoincInitialValue = 100; };
  CreateTable({{"ID", adtAutoInc}});
  Insert({V()});
  Insert({V()});
  Table().EmptyTable(Cursor);
  Table().RecordManager->EmptyTable(Cursor);
  Insert({V()});
  EXPECT_EQ(Int(0), 101);
}

TEST_F(CrvFieldManager, DefaultValuesAreWrittenOnlyWhenTheyFit) {
  CreateTable({{"Code", adtString, 3}, {"N", adtSmallInt}, {"Blob", adtBlob}});
  TCrvFieldDef& code = *Table().FieldManager->FieldDefs->GetItem(0);
  TCrvFieldDef& n = *Table().FieldManager->FieldDefs->GetItem(1);
  code.DefaultValue.SetAsAnsiString("abc");
  n.DefaultValue.SetAsInteger(7);  // an INTEGER default on a SMALLINT field
  std::vector<Byte> record(static_cast<std::size_t>(Cursor->RecordBufferSize));
  Cursor->InitRecordBuffer(record.data(), true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + code.MemoryOffset)), "abc");
  std::int16_t small;
  std::memcpy(&small, record.data() + n.MemoryOffset, 2);
  EXPECT_EQ(small, 7);
  EXPECT_FALSE(GetBufferBit(0, record.data()));
  EXPECT_FALSE(GetBufferBit(1, record.data()));
  EXPECT_TRUE(GetBufferBit(2, record.data()));  // BLOB fields take no default

  code.DefaultValue.SetAsAnsiString("abcd");  // one character too long
  std::vector<Byte> fresh(static_cast<std::size_t>(Cursor->RecordBufferSize + 8), 0xEE);
  Cursor->InitRecordBuffer(fresh.data(), false);
  const std::vector<Byte> before = fresh;
  ExpectCrvError([&] { Fields().SetDefaultValues(&Session, fresh.data()); }, 20056,
                          u"Buffer size exceeded - Native error: 20056");
  EXPECT_EQ(fresh, before);
}

TEST_F(CrvFieldManager, LayoutConversionsAndComparison) {
  CreateTable({{"A", adtInteger}, {"B", adtBlob}, {"C", adtInteger}});
  TCrvFieldDefs& defs = *Fields().FieldDefs;
  EXPECT_EQ(defs.GetMemoryRecordSize(), 19);
  EXPECT_EQ(defs.GetDiskRecordSize(), 15);
  std::vector<Byte> memory(19), disk(15), back(19);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<Byte>(i + 1);
  Fields().MemoryRecordToDiskRecord(memory.data(), disk.data());
  const std::vector<Byte> expectedDisk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19};
  EXPECT_EQ(disk, expectedDisk);
  Fields().DiskRecordToMemoryRecord(disk.data(), back.data());
  const std::vector<Byte> expectedBack = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0, 0, 16, 17, 18, 19};
  EXPECT_EQ(back, expectedBack);
  // Only the stored bytes count: the BLOB reference's last four bytes do not.
  EXPECT_TRUE(Fields().RecordBuffersEqual(memory.data(), back.data()));
  back[17] = 0;
  EXPECT_FALSE(Fields().RecordBuffersEqual(memory.data(), back.data()));
  std::vector<Byte> a(19, 0), b(19, 0);
  b[18] = 1;  // differs only in the last byte of C
  EXPECT_FALSE(Fields().RecordBuffersEqual(a.data(), b.data()));
}

// Fields of every stored size side by side (1, 2, 4, 8 bytes, a BLOB reference of 6 and texts
// of odd sizes), each kind in turn the last of the record: each field gets its own stored
// bytes and nothing more, and what is not stored reads as zeros.
TEST(CrvFieldManagerLayouts, DiskRecordsOfEveryFieldSizeReadBack) {
  const std::vector<TFieldSpec> kinds = {{"S", adtShortInt}, {"B", adtByte},      {"W", adtWord},
                                         {"M", adtSmallInt}, {"T", adtString, 3}, {"I", adtInteger},
                                         {"L", adtLargeInt}, {"X", adtBlob},      {"F", adtFloat},
                                         {"U", adtString, 6}, {"C", adtCardinal}};
  for (std::size_t last = 0; last < kinds.size(); ++last) {
    TCrvBaseFieldManager fields(nullptr);
    for (std::size_t k = 1; k <= kinds.size(); ++k) {
      const TFieldSpec& spec = kinds[(last + k) % kinds.size()];
      TCrvFieldDef* d = fields.FieldDefs->Add();
      d->Name = spec.Name;
      d->SetDataType(spec.Type, spec.Size);
    }
    fields.CalculateMemoryOffsets();
    const TCrvFieldDefs& defs = *fields.FieldDefs;
    const auto memorySize = static_cast<std::size_t>(defs.GetMemoryRecordSize());
    const auto diskSize = static_cast<std::size_t>(defs.GetDiskRecordSize());
    std::vector<Byte> disk(diskSize), back(memorySize, 0xEE), expected(memorySize, 0);
    for (std::size_t i = 0; i < diskSize; ++i) disk[i] = static_cast<Byte>(0x40 + i);
    const auto bitmap = static_cast<std::size_t>(defs.GetNullBitmapSize());
    std::copy(disk.begin(), disk.begin() + static_cast<std::ptrdiff_t>(bitmap), expected.begin());
    std::set<Int32> sizes;
    for (Int32 i = 0; i < defs.GetCount(); ++i) {
      const TCrvFieldDef& f = *defs.GetItem(i);
      sizes.insert(f.DiskDataSize);
      for (Int32 b = 0; b < f.DiskDataSize; ++b)
        expected[static_cast<std::size_t>(f.MemoryOffset + b)] = disk[static_cast<std::size_t>(f.DiskOffset + b)];
    }
    for (Int32 size : {1, 2, 4, 6, 8}) EXPECT_TRUE(sizes.count(size)) << "no field of " << size << " bytes";
    fields.DiskRecordToMemoryRecord(disk.data(), back.data());
    EXPECT_EQ(back, expected) << kinds[last].Name << " last";
    // And back to the disk layout, byte for byte.
    std::vector<Byte> again(diskSize, 0xEE);
    fields.MemoryRecordToDiskRecord(back.data(), again.data());
    EXPECT_EQ(again, disk) << kinds[last].Name << " last";
  }
}

TEST_F(CrvFieldManager, FirstBlobFieldDecidesWhetherBlobsAreThere) {
  FieldSetup = [](TCrvFieldDef& f) {
    if (f.Name == "B1") f.BlobBlockSize = 0;
  };
  CreateTable({{"A", adtInteger}, {"B1", adtBlob}, {"B2", adtMemo}});
  ExpectCrvError([&] { Fields().HasBlobFields(); }, 10421,
                          u"BLOB block size should be > 0 for field B1 - Native error: 10421");
  Fields().FieldDefs->GetItem(1)->BlobBlockSize = 4096;
  EXPECT_TRUE(Fields().HasBlobFields());
  std::vector<Byte> record(static_cast<std::size_t>(Cursor->RecordBufferSize));
  Table().FreeRecordBlobs(record.data());
  EXPECT_EQ(Table().FreedBlobFields, (std::vector<Int32>{1, 2}));
}

// The answer is kept for the list as it stands: every change of the list (a definition
// removed, the list copied, a change made in place and told) is answered afresh, and a
// refusal is given again at every question.
TEST_F(CrvFieldManager, BlobAnswerFollowsEveryChangeOfTheList) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}});
  TCrvFieldDefs& defs = *Fields().FieldDefs;
  TCrvFieldDefs withBlob;
  struct TStep {
    const char* Name;
    std::function<void()> Change;
    int Expected;  // 0 false, 1 true, 2 refused
  };
  const std::vector<TStep> steps = {
      {"no BLOB field", [] {}, 0},
      {"a field made a BLOB, told", [&] {
         defs.GetItem(1)->BaseFieldType = bdtBlob;
         defs.GetItem(1)->BlobBlockSize = 512;
         defs.Changed();
         withBlob.Assign(defs);
       }, 1},
      {"its block size cleared, told", [&] {
         defs.GetItem(1)->BlobBlockSize = 0;
         defs.Changed();
       }, 2},
      {"its block size back, told", [&] {
         defs.GetItem(1)->BlobBlockSize = 512;
         defs.Changed();
       }, 1},
      {"the BLOB field removed", [&] { defs.Delete(1); }, 0},
      {"the list copied from one with a BLOB field", [&] { defs.Assign(withBlob); }, 1},
      {"made a memo, told", [&] {
         defs.GetItem(1)->BaseFieldType = bdtMemo;
         defs.Changed();
       }, 1},
      {"made an integer again, told", [&] {
         defs.GetItem(1)->BaseFieldType = bdtInteger;
         defs.Changed();
       }, 0},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Change();
    // Asked twice: the second answer is the kept one.
    for (int ask = 0; ask < 2; ++ask) {
      if (step.Expected == 2)
        ExpectCrvError([&] { Fields().HasBlobFields(); }, 10421,
                       u"BLOB block size should be > 0 for field B - Native error: 10421");
      else
        EXPECT_EQ(Fields().HasBlobFields(), step.Expected == 1);
    }
  }
}

// Which fields count up is the list's as it stands: every change of the list (a field's
// type changed and laid out again, a field removed, the list copied) is followed by the
// next insert and the next reset of the counters.
TEST_F(CrvFieldManager, AutoincFieldsFollowEveryChangeOfTheList) {
  CreateTable({{"A", adtInteger}, {"B", adtAutoInc}, {"C", adtInteger}});
  TCrvBaseFieldManager& fields = Fields();
  TCrvFieldDefs& defs = *fields.FieldDefs;
  TCrvFieldDefs original;
  original.Assign(defs);
  // Every field left null, then counted up where the list says so: -1 stays null.
  auto insertNulls = [&] {
    std::vector<Byte> record(static_cast<std::size_t>(defs.GetMemoryRecordSize()) + 8, 0);
    for (Int32 i = 0; i < defs.GetCount(); ++i) SetBufferBit(true, i, record.data());
    fields.ApplyAutoincValues(nullptr, record.data());
    std::vector<long long> got;
    for (Int32 i = 0; i < defs.GetCount(); ++i)
      got.push_back(GetBufferBit(i, record.data()) ? -1 : ReadIntegerField(*defs.GetItem(i), record.data()));
    return got;
  };
  struct TStep {
    const char* Name;
    std::function<void()> Change;
    std::vector<long long> First, Second;  // two inserts after the change and a reset
  };
  const std::vector<TStep> steps = {
      {"as created", [] {}, {-1, 1, -1}, {-1, 2, -1}},
      {"A made auto-increment", [&] {
         defs.GetItem(0)->SetDataType(adtAutoInc, 0);
         defs.CalculateMemoryOffsets();
       }, {1, 1, -1}, {2, 2, -1}},
      {"B made an integer", [&] {
         defs.GetItem(1)->SetDataType(adtInteger, 0);
         defs.CalculateMemoryOffsets();
       }, {1, -1, -1}, {2, -1, -1}},
      {"A removed", [&] { defs.Delete(0); }, {-1, -1}, {-1, -1}},
      {"the list copied from the first", [&] { defs.Assign(original); }, {-1, 1, -1}, {-1, 2, -1}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Change();
    fields.ResetAutoincValues();
    EXPECT_EQ(insertNulls(), step.First);
    EXPECT_EQ(insertNulls(), step.Second);
  }
}

TEST_F(CrvFieldManager, TheBlobAnswerAndRecordSizeFollowEveryChangeOfTheDefinitions) {
  // The answer is kept with the list's stamp: each way the list changes must be seen, the
  // same question asked twice between changes.
  CreateTable({{"A", adtInteger}, {"S", adtString, 8}});
  TCrvFieldDefs& defs = *Fields().FieldDefs;
  struct TStep {
    const char* Name;
    std::function<void()> Change;
    bool Expected;
  };
  const std::vector<TStep> steps = {
      {"no BLOB field", [] {}, false},
      {"a BLOB field added",
       [&] {
         TCrvFieldDef* blob = defs.Add();
         blob->Name = "B";
         blob->SetDataType(adtBlob, 0);
         blob->BlobBlockSize = 512;
       },
       true},
      {"it deleted", [&] { defs.Delete(defs.GetCount() - 1); }, false},
      {"a field made a BLOB in place, told",
       [&] {
         defs.GetItem(1)->SetDataType(adtMemo, 0);
         defs.GetItem(1)->BlobBlockSize = 512;
         defs.Changed();
       },
       true},
      {"the list copied from one without",
       [&] {
         TCrvFieldDefs plain;
         TCrvFieldDef* a = plain.Add();
         a->Name = "A";
         a->SetDataType(adtInteger, 0);
         defs.Assign(plain);
       },
       false},
      {"a new list of the manager",
       [&] {
         auto fresh = std::make_unique<TCrvFieldDefs>();
         TCrvFieldDef* b = fresh->Add();
         b->Name = "B";
         b->SetDataType(adtBlob, 0);
         b->BlobBlockSize = 512;
         Fields().FieldDefs = std::move(fresh);
       },
       true},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Change();
    EXPECT_EQ(Fields().HasBlobFields(), step.Expected);
    EXPECT_EQ(Fields().HasBlobFields(), step.Expected);
    // The record size kept beside it follows the same changes.
    Fields().FieldDefs->CalculateMemoryOffsets();
    const Int32 size = Fields().FieldDefs->GetMemoryRecordSize();
    EXPECT_EQ(Fields().MemoryRecordSize(), size);
    EXPECT_EQ(Fields().MemoryRecordSize(), size);
  }
  // A field widened in place and the layout worked out again.
  TCrvFieldDef* wide = Fields().FieldDefs->Add();
  wide->Name = "W";
  wide->SetDataType(adtString, 10);
  Fields().FieldDefs->CalculateMemoryOffsets();
  const Int32 before = Fields().MemoryRecordSize();
  wide->SetDataType(adtString, 100);
  Fields().FieldDefs->CalculateMemoryOffsets();
  EXPECT_EQ(Fields().MemoryRecordSize(), before + 90);
  EXPECT_EQ(Fields().MemoryRecordSize(), Fields().FieldDefs->GetMemoryRecordSize());
  Fields().FieldDefs->Delete(Fields().FieldDefs->GetCount() - 1);
  // A refusal is given again until the definition is mended and the change told.
  Fields().FieldDefs->GetItem(0)->BlobBlockSize = 0;
  Fields().FieldDefs->Changed();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Raised([&] { Fields().HasBlobFields(); }).NativeError, 10421);
  Fields().FieldDefs->GetItem(0)->BlobBlockSize = 512;
  Fields().FieldDefs->Changed();
  EXPECT_TRUE(Fields().HasBlobFields());
}

TEST_F(CrvFieldManager, CounterBlockRoundTripAndHostileCounts) {
  CreateTable({{"A", adtAutoInc}, {"B", adtInteger}, {"C", adtAutoIncLargeInt}});
  Insert({V(), 1, V()});
  Fields().AutoincValues[2] = -3;
  std::vector<Byte> header(40, 0xAA);
  Int32 offset = 4;
  Fields().SaveAutoincValues(header.data(), static_cast<Int32>(header.size()), offset);
  EXPECT_EQ(offset, 4 + 28);
  const std::vector<Byte> block(header.begin() + 4, header.begin() + 32);
  const std::vector<Byte> expected = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(block, expected);
  Fields().ResetAutoincValues();
  offset = 4;
  Fields().LoadAutoincValues(header.data(), static_cast<Int32>(header.size()), offset);
  EXPECT_EQ(offset, 32);
  EXPECT_EQ(Fields().AutoincValues, (std::vector<Int64>{1, 0, -3}));

  struct Hostile {
    Int32 count;
    Int32 code;
  };
  for (const Hostile h : {Hostile{-1, 30418}, Hostile{4, 30417}, Hostile{0x7FFFFFFF, 30417}}) {
    std::vector<Byte> bad(32, 0);
    std::memcpy(bad.data(), &h.count, 4);
    Int32 at = 0;
    const auto raised = Raised([&] { Fields().LoadAutoincValues(bad.data(), static_cast<Int32>(bad.size()), at); });
    EXPECT_EQ(raised.NativeError, h.code) << h.count;
    EXPECT_EQ(at, 0);
    EXPECT_EQ(Fields().AutoincValues, (std::vector<Int64>{1, 0, -3}));
  }
  Int32 tooFar = 30;
  EXPECT_EQ(Raised([&] { Fields().SaveAutoincValues(header.data(), 40, tooFar); }).NativeError, 30417);

  // Damaged headers: every mutation either loads within the buffer or is refused.
  std::mt19937 rng(1234);
  for (int round = 0; round < 500; ++round) {
    std::vector<Byte> damaged(header.begin(), header.begin() + (rng() % header.size()));
    for (int k = 0; k < 3 && !damaged.empty(); ++k) damaged[rng() % damaged.size()] = static_cast<Byte>(rng());
    Int32 at = static_cast<Int32>(rng() % 8);
    try {
      Fields().LoadAutoincValues(damaged.data(), static_cast<Int32>(damaged.size()), at);
      EXPECT_LE(at, static_cast<Int32>(damaged.size()));
    } catch (const ECrvException& e) {
      EXPECT_TRUE(e.NativeError == 30417 || e.NativeError == 30418) << e.NativeError;
    }
  }
}

}  // namespace
