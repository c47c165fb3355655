// BLOB values handed to the cursor whole (WriteBlobValue) against the same values written
// through BLOB streams: the same database file to the byte, the same values read back, the
// same refusals; and where the cursor cannot take a value so, it says so and the caller's
// stream still works.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvDiskTableData.h"
#include "dbengine/storage/tests/CrvFaultFile.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"

namespace crv::testing {
namespace {

// Visible fields: 0 ID, 1 DATA (plain BLOB), 2 PACKED (zlib, 1000-byte blocks), 3 TEXT
// (wide memo).
constexpr Int32 kBlobFields[] = {1, 2, 3};

std::string Payload(int seed, std::size_t size) {
  std::string s(size, '\0');
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 7;
  for (char& ch : s) {
    x = x * 1103515245u + 12345u;
    // Few letters: the packed field's blocks do compress.
    ch = static_cast<char>('a' + (x >> 16) % 6);
  }
  return s;
}

// A value's size by row and field: null, small (sharing BLOB pages), one that just fits
// or just misses a page, and large ones over several pages.
std::size_t SizeOf(long long id, Int32 field) {
  static const std::size_t sizes[] = {0, 1, 37, 300, 2500, 8100, 8170, 8200, 20000, 120, 64};
  return sizes[static_cast<std::size_t>(id * 3 + field) % std::size(sizes)];
}

// The file with the change counter of every page zeroed: pages begin with "CRVP" every 8192
// bytes from the first (a page never written has none); and without the number its last
// commit drew (the main header's bytes 44 .. 51).
std::vector<Byte> WithoutPageCounters(std::vector<Byte> file) {
  if (file.size() >= 52) std::fill_n(file.begin() + 44, 8, Byte{0});
  const std::string text(file.begin(), file.end());
  const std::size_t first = text.find("CRVP");
  EXPECT_NE(first, std::string::npos);
  if (first == std::string::npos) return file;
  for (std::size_t at = first; at + 8 <= file.size(); at += 8192) {
    if (text.compare(at, 4, "CRVP") == 0) std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at + 4), 4, Byte{0});
  }
  return file;
}

class CrvBlobValueWrite : public ::testing::TestWithParam<bool> {
 protected:
  fw::os::testing::TempDir dir;

  void SetUp() override { CrvInitEngineDatabases(); }
  void TearDown() override { CrvFreeEngineDatabases(); }
  bool Encrypted() const { return GetParam(); }

  std::unique_ptr<TCrvLocalSession> Session(const UnicodeString& path) const {
    auto s = std::make_unique<TCrvLocalSession>();
    // One name per file.
    const std::string file = fw::os::WideToAnsi(path);
    s->DatabaseName = u"Values" + fw::os::AnsiToWide(std::to_string(std::hash<std::string>{}(file) % 100000));
    s->DatabaseFileName = path;
    s->Password.Password = Encrypted() ? "pass word" : "";
    s->Password.CipherID = Encrypted() ? 1 : 0;
    s->PageSize = 8192;
    s->PagesPerExtent = 8;
    return s;
  }
  static void CreateTable(TCrvLocalSession& session) {
    TCrvFieldDefs fields;
    auto add = [&](const char* name, TCrvAdvancedFieldType type) {
      TCrvFieldDef* d = fields.Add();
      d->Name = name;
      d->SetDataType(type, 0);
      return d;
    };
    add("ID", adtInteger);
    add("DATA", adtBlob);
    TCrvFieldDef* packed = add("PACKED", adtBlob);
    packed->BlobCompressionAlgorithm = kCompressionZlib;
    packed->BlobCompressionMode = 6;
    packed->BlobBlockSize = 1000;
    add("TEXT", adtWideMemo);
    TCrvIndexDefs indexes;
    AddPrimaryKey(indexes, u"ID");
    TCrvConstraintDefs constraints;
    TCrvLocalCursor creator(&session);
    creator.TableName = u"Values";
    creator.CreateTable(&fields, &indexes, &constraints);
  }
  static void SetInt(TCrvLocalCursor& c, Int32 field, long long v) {
    TCrvVariant value;
    value.SetAsLargeInt(v);
    c.SetFieldValue(value, field, nullptr, true);
  }
  static void ThroughStream(TCrvLocalCursor& c, Int32 field, const std::string& v) {
    fw::TStream* s = c.OpenBlob(field, 0, true, false, nullptr);
    ASSERT_NE(s, nullptr);
    // As a data set's stream for writing: the value is cut first, so that an empty one
    // empties the field.
    s->SetSize(0);
    if (!v.empty()) s->Write(v.data(), static_cast<Int64>(v.size()));
    c.CloseBlob(field);
  }
  static void Whole(TCrvLocalCursor& c, Int32 field, const std::string& v) {
    ASSERT_TRUE(c.WriteBlobValue(field, reinterpret_cast<const Byte*>(v.data()), static_cast<Int64>(v.size())));
  }
  static std::string Read(TCrvLocalCursor& c, Int32 field) {
    if (GetBufferBit(field, c.CurrentRecord)) return "<null>";
    fw::TStream* s = c.OpenBlob(field, 1, false, false, nullptr);
    std::string out(static_cast<std::size_t>(s->GetSize()), '\0');
    if (!out.empty()) s->Read(out.data(), static_cast<Int64>(out.size()));
    c.CloseBlob(field);
    return out;
  }
  static bool Seek(TCrvLocalCursor& c, long long id) {
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK) {
      TCrvVariant v;
      c.GetFieldValue(v, 0, true);
      if (v.GetAsLargeInt() == id) return true;
    }
    return false;
  }

  // Inserts 60 rows, then replaces, empties and fills some values in updates, writing every
  // value through streams or whole; gives the file's bytes and every value read back.
  using TValues = std::map<long long, std::vector<std::string>>;
  std::pair<std::vector<Byte>, TValues> Fill(const char16_t* name, bool whole) {
    const UnicodeString path = dir / name;
    {
      auto creator = Session(path);
      creator->CreateDatabase();
    }
    TValues values;
    {
      auto session = Session(path);
      session->SetConnected(true);
      CreateTable(*session);
      TCrvLocalCursor c(session.get());
      c.TableName = u"Values";
      c.OpenTable(nullptr, nullptr, nullptr);
      Byte* buffer = c.AllocRecordBuffer();
      c.CurrentRecord = buffer;
      auto write = [&](Int32 field, const std::string& v) {
        if (whole)
          Whole(c, field, v);
        else
          ThroughStream(c, field, v);
      };
      for (long long id = 1; id <= 60; ++id) {
        c.InitRecordBuffer(c.CurrentRecord, true);
        SetInt(c, 0, id);
        for (Int32 f : kBlobFields) {
          const std::size_t size = SizeOf(id, f);
          // A null value stays unwritten through a stream; written whole, it is empty.
          if (size > 0 || whole) write(f, Payload(static_cast<int>(id * 10 + f), size));
        }
        c.PostRecord(true);
        EXPECT_EQ(c.LastResult, 0) << fw::os::WideToAnsi(c.LastErrorMessage);
        c.FreeBlobs(false);
      }
      for (long long id : {3LL, 8LL, 21LL, 40LL}) {
        EXPECT_TRUE(Seek(c, id));
        c.BeginEdit();
        std::vector<Byte> old(c.CurrentRecord, c.CurrentRecord + c.RecordBufferSize);
        c.EditOldBuffer = old.data();
        // Replaced by a larger, a smaller and an empty value: the old ones are freed.
        write(1, Payload(static_cast<int>(id), 9000));
        write(2, Payload(static_cast<int>(id) + 1, 40));
        write(3, std::string());
        c.PostRecord(false);
        EXPECT_EQ(c.LastResult, 0) << fw::os::WideToAnsi(c.LastErrorMessage);
        c.EditOldBuffer = nullptr;
        c.FreeBlobs(false);
      }
      c.SetToBegin();
      while (c.GetRecord(grmNext) == grrOK) {
        TCrvVariant id;
        c.GetFieldValue(id, 0, true);
        for (Int32 f : kBlobFields) values[id.GetAsLargeInt()].push_back(Read(c, f));
        c.FreeBlobs(false);
      }
      MemoryManager.FreeAndNil(buffer);
      c.CloseTable();
      session->SetConnected(false);
    }
    return {ReadFileBytes(path), values};
  }
};

TEST_P(CrvBlobValueWrite, WholeValuesLeaveTheFileThatStreamsLeave) {
  const auto streams = Fill(u"streams.crv", false);
  const auto whole = Fill(u"whole.crv", true);
  TValues expected;
  for (long long id = 1; id <= 60; ++id)
    for (Int32 f : kBlobFields) {
      const std::size_t size = SizeOf(id, f);
      expected[id].push_back(size ? Payload(static_cast<int>(id * 10 + f), size) : "<null>");
    }
  for (long long id : {3LL, 8LL, 21LL, 40LL})
    expected[id] = {Payload(static_cast<int>(id), 9000), Payload(static_cast<int>(id) + 1, 40), "<null>"};
  EXPECT_TRUE(streams.second == expected);
  EXPECT_TRUE(whole.second == expected);
  // A cipher's salt differs between files; the plain files are the same bytes but for the
  // pages' change counters, which start anew in each file, and the last commit's number.
  if (!Encrypted()) { EXPECT_TRUE(WithoutPageCounters(whole.first) == WithoutPageCounters(streams.first)); }
  EXPECT_EQ(whole.first.size(), streams.first.size());
}

TEST_P(CrvBlobValueWrite, RefusesWhatAStreamRefusesAndDeclinesWhatItCannotTake) {
  const UnicodeString path = dir / u"refusals.crv";
  {
    auto creator = Session(path);
    creator->CreateDatabase();
  }
  auto session = Session(path);
  session->SetConnected(true);
  CreateTable(*session);
  TCrvLocalCursor c(session.get());
  c.TableName = u"Values";
  c.OpenTable(nullptr, nullptr, nullptr);
  Byte* buffer = c.AllocRecordBuffer();
  c.InitRecordBuffer(buffer, true);
  const Byte value[] = {1, 2, 3};

  // No record to hold the value: declined, the caller's stream decides.
  EXPECT_FALSE(c.WriteBlobValue(1, value, 3));
  c.CurrentRecord = buffer;
  EXPECT_EQ(Raised([&] { c.WriteBlobValue(4, value, 3); }).Message,
            u"Invalid field number - FieldNo = 4, FieldCount = 4 - Native error: 10110");
  EXPECT_EQ(Raised([&] { c.WriteBlobValue(-1, value, 3); }).NativeError, 10110);
  EXPECT_EQ(Raised([&] { c.WriteBlobValue(1, nullptr, 3); }).NativeError, 20161);
  // A stream open for writing on the field would hand its value over later.
  c.OpenBlob(2, 0, true, false, nullptr);
  EXPECT_EQ(Raised([&] { c.WriteBlobValue(2, value, 3); }).Message,
            u"BLOB field already opened. FieldNo = 2, FieldName = PACKED - Native error: 10115");
  // Other fields are free.
  EXPECT_TRUE(c.WriteBlobValue(1, value, 3));
  c.FreeBlobs(false);

  // A value written whole and then dropped with the edit leaves no entry behind.
  SetInt(c, 0, 1);
  EXPECT_TRUE(c.WriteBlobValue(3, value, 3));
  c.CancelEdit(true);
  auto* disk = dynamic_cast<TCrvDiskTableData*>(c.TableData());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->BlobManager()->CacheEntryCount(), 0);

  // A value replaced before the post: the last one counts, the first one's entry is gone.
  c.InitRecordBuffer(buffer, true);
  SetInt(c, 0, 2);
  const std::string first = Payload(1, 5000), second = Payload(2, 70);
  Whole(c, 1, first);
  Whole(c, 1, second);
  EXPECT_EQ(disk->BlobManager()->CacheEntryCount(), 1);
  c.PostRecord(true);
  ASSERT_EQ(c.LastResult, 0);
  EXPECT_EQ(disk->BlobManager()->CacheEntryCount(), 0);
  ASSERT_TRUE(Seek(c, 2));
  EXPECT_EQ(Read(c, 1), second);
  EXPECT_EQ(Read(c, 2), "<null>");

  MemoryManager.FreeAndNil(buffer);
  c.CloseTable();
  session->SetConnected(false);
}

TEST_P(CrvBlobValueWrite, MultiUserAndMemoryTablesGoThroughStreams) {
  const UnicodeString path = dir / u"shared.crv";
  {
    auto creator = Session(path);
    creator->MaxConnections = 4;
    creator->CreateDatabase();
    creator->SetConnected(true);
    CreateTable(*creator);
    creator->SetConnected(false);
  }
  auto session = Session(path);
  session->MultiUser = true;
  session->SessionName = u"one";
  session->SetConnected(true);
  TCrvLocalCursor c(session.get());
  c.TableName = u"Values";
  c.OpenTable(nullptr, nullptr, nullptr);
  Byte* buffer = c.AllocRecordBuffer();
  c.CurrentRecord = buffer;
  c.InitRecordBuffer(buffer, true);
  const Byte value[] = {1, 2, 3};
  EXPECT_FALSE(c.WriteBlobValue(1, value, 3));
  EXPECT_TRUE(GetBufferBit(1, buffer));
  MemoryManager.FreeAndNil(buffer);
  c.CloseTable();
  session->SetConnected(false);

  TCrvLocalSession memory;
  memory.DatabaseName = u"MEMORY";
  memory.SetConnected(true);
  CreateTable(memory);
  TCrvLocalCursor m(&memory);
  m.TableName = u"Values";
  m.OpenTable(nullptr, nullptr, nullptr);
  Byte* row = m.AllocRecordBuffer();
  m.CurrentRecord = row;
  m.InitRecordBuffer(row, true);
  EXPECT_FALSE(m.WriteBlobValue(1, value, 3));
  MemoryManager.FreeAndNil(row);
  m.CloseTable();
  m.DeleteTable();
  memory.SetConnected(false);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, CrvBlobValueWrite, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Encrypted" : "Plain";
                         });

}  // namespace
}  // namespace crv::testing
