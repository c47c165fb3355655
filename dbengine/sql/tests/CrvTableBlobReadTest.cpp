// BLOB and wide-memo fields of a table read whole through the field getters (AsBytes,
// AsWideString): the same bytes as the field's BLOB stream gives, for every size and
// compression, on disk and in MEMORY, while browsing and while editing, with nothing left
// in the table's BLOB cache, and the same engine error for a damaged value.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/storage/CrvDiskTableData.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "framework/os/Os.h"

namespace crv::testing::table_blob_read {
namespace {

using fw::TBlobStreamMode;
using Bytes = std::vector<fw::Byte>;

// The BLOB columns: plain and compressed, binary and wide text.
constexpr const char16_t* kBlobColumns[] = {u"DATA", u"ZDATA", u"BDATA"};
constexpr const char16_t* kMemoColumns[] = {u"NOTE", u"ZNOTE"};

void Define(TCrvTable& t) {
  TCrvAdvFieldDefs& f = t.AdvFieldDefs();
  f.Clear();
  f.Add(u"ID", adtAutoInc, 0, true);
  f.Add(u"DATA", adtBlob);
  f.Add(u"ZDATA", adtBlob, 0, false, kCompressionZlib, 6);
  f.Add(u"BDATA", adtBlob, 0, false, kCompressionBZip, 1);
  f.Add(u"NOTE", adtWideMemo);
  f.Add(u"ZNOTE", adtWideMemo, 0, false, kCompressionZlib, 1);
  t.AdvIndexDefs().Clear();
  t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
}

// Sizes around what one small BLOB page holds, values of several pages and of several
// compression blocks; 0 is a null value.
constexpr std::size_t kSizes[] = {0, 1, 2, 101, 8100, 8200, 20000, 250000};

Bytes Value(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  // Runs of a byte now and then, so that compression has something to do; zero bytes too.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<fw::Byte>(rng() % 4 == 0 ? 0 : rng() % 7);
  return out;
}

UnicodeString Text(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  UnicodeString out(size, u' ');
  for (auto& c : out) c = static_cast<char16_t>(u'a' + rng() % 26 + (rng() % 9 == 0 ? 0x400 : 0));
  return out;
}

// What the field's BLOB stream reads from the start.
Bytes ThroughStream(TCrvTable& t, const char16_t* column) {
  std::unique_ptr<fw::TStream> s = t.CreateBlobStream(t.FieldByName(column), TBlobStreamMode::bmRead);
  Bytes out;
  if (!s) return out;
  fw::Byte piece[1000];
  for (;;) {
    const fw::Int64 n = s->Read(piece, sizeof piece);
    if (n <= 0) break;
    out.insert(out.end(), piece, piece + n);
  }
  return out;
}

// Entries of the disk table's BLOB cache (0 for other stores).
fw::Int32 CachedBlobs(TCrvTable& t) {
  auto* local = dynamic_cast<TCrvLocalCursor*>(t.EngineCursor());
  auto* disk = local ? dynamic_cast<TCrvDiskTableData*>(local->TableData()) : nullptr;
  return disk && disk->BlobManager() ? disk->BlobManager()->CacheEntryCount() : 0;
}

class CrvTableBlobRead : public TCrvComponentLayer, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    table_.reset();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  bool InFile() const { return GetParam(); }

  // The table, created (on disk in an encrypted file, or in MEMORY) and open.
  TCrvTable& Table() {
    table_ = std::make_unique<TCrvTable>(nullptr);
    if (InFile()) {
      database_ = NewDatabase();
      database_->CreateDatabase();
      database_->Open();
      table_->SetDatabaseName(u"iw_changes_db");
    } else {
      table_->SetDatabaseName(u"MEMORY");
    }
    table_->SetTableName(u"values");
    Define(*table_);
    table_->CreateTable();
    table_->Open();
    return *table_;
  }

  // Rows of every size in every column; row i holds the i-th size.
  void Fill(TCrvTable& t) {
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
      t.Append();
      for (const char16_t* c : kBlobColumns) {
        const Bytes v = Value(kSizes[i], static_cast<unsigned>(i));
        t.FieldByName(c)->SetAsBytes(v);
      }
      for (const char16_t* c : kMemoColumns) t.FieldByName(c)->SetAsWideString(Text(kSizes[i] / 2, static_cast<unsigned>(i)));
      t.Post();
    }
  }

  std::unique_ptr<TCrvDatabase> database_;
  std::unique_ptr<TCrvTable> table_;
};

TEST_P(CrvTableBlobRead, WholeValuesAreWhatTheirStreamsRead) {
  TCrvTable& t = Table();
  Fill(t);
  // Read back from the store, not from what the posts left behind.
  t.Close();
  t.Open();
  std::size_t row = 0;
  for (t.First(); !t.Eof(); t.Next(), ++row) {
    ASSERT_LT(row, std::size(kSizes));
    SCOPED_TRACE(kSizes[row]);
    for (const char16_t* c : kBlobColumns) {
      SCOPED_TRACE(fw::ToUtf8(c));
      const Bytes expected = Value(kSizes[row], static_cast<unsigned>(row));
      EXPECT_EQ(t.FieldByName(c)->AsBytes(), expected);
      EXPECT_EQ(t.FieldByName(c)->IsNull(), expected.empty());
      EXPECT_EQ(CachedBlobs(t), 0);
      EXPECT_EQ(ThroughStream(t, c), expected);
      EXPECT_EQ(CachedBlobs(t), 0);
      EXPECT_EQ(static_cast<fw::TBlobField*>(t.FieldByName(c))->BlobSize(), static_cast<fw::Int64>(expected.size()));
    }
    for (const char16_t* c : kMemoColumns) {
      SCOPED_TRACE(fw::ToUtf8(c));
      const UnicodeString expected = Text(kSizes[row] / 2, static_cast<unsigned>(row));
      EXPECT_EQ(t.FieldByName(c)->AsWideString(), expected);
      EXPECT_EQ(t.FieldByName(c)->AsVariant().IsNull(), expected.empty());
      EXPECT_EQ(ThroughStream(t, c), fw::WideStringToBytes(expected));
    }
  }
  EXPECT_EQ(row, std::size(kSizes));
  // Backwards: a value read after a larger one is itself, and a null one after a value
  // reads as nothing.
  for (t.Last(); !t.Bof(); t.Prior()) {
    --row;
    SCOPED_TRACE(kSizes[row]);
    for (const char16_t* c : kMemoColumns)
      EXPECT_EQ(t.FieldByName(c)->AsWideString(), Text(kSizes[row] / 2, static_cast<unsigned>(row)));
    EXPECT_EQ(t.FieldByName(u"ZDATA")->AsBytes(), Value(kSizes[row], static_cast<unsigned>(row)));
  }
  EXPECT_EQ(row, 0u);
  EXPECT_EQ(CachedBlobs(t), 0);
}

// An edit's values are read until it is cancelled or posted; a stream still open on a
// field does not change what the field reads.
TEST_P(CrvTableBlobRead, EditsAndOpenStreamsReadTheirOwnValues) {
  TCrvTable& t = Table();
  Fill(t);
  t.First();
  t.Next();  // one byte everywhere
  const Bytes stored = Value(1, 1);
  t.Edit();
  t.FieldByName(u"ZDATA")->SetAsBytes(Bytes{7, 8, 9});
  t.FieldByName(u"NOTE")->SetAsWideString(u"edited");
  EXPECT_EQ(t.FieldByName(u"ZDATA")->AsBytes(), (Bytes{7, 8, 9}));
  EXPECT_EQ(t.FieldByName(u"NOTE")->AsWideString(), u"edited");
  t.FieldByName(u"DATA")->Clear();
  EXPECT_TRUE(t.FieldByName(u"DATA")->AsBytes().empty());
  t.Cancel();
  EXPECT_EQ(t.FieldByName(u"ZDATA")->AsBytes(), stored);
  EXPECT_EQ(t.FieldByName(u"DATA")->AsBytes(), stored);
  EXPECT_EQ(t.FieldByName(u"NOTE")->AsWideString(), u"");  // a note of half a character
  t.Edit();
  t.FieldByName(u"ZDATA")->SetAsBytes(Bytes{7, 8, 9});
  t.Post();
  EXPECT_EQ(t.FieldByName(u"ZDATA")->AsBytes(), (Bytes{7, 8, 9}));
  t.Refresh();
  EXPECT_EQ(t.FieldByName(u"ZDATA")->AsBytes(), (Bytes{7, 8, 9}));

  t.Last();
  const Bytes large = Value(kSizes[std::size(kSizes) - 1], std::size(kSizes) - 1);
  {
    std::unique_ptr<fw::TStream> open = t.CreateBlobStream(t.FieldByName(u"BDATA"), TBlobStreamMode::bmRead);
    fw::Byte first = 0;
    ASSERT_EQ(open->Read(&first, 1), 1);
    EXPECT_EQ(first, large[0]);
    EXPECT_EQ(t.FieldByName(u"BDATA")->AsBytes(), large);
    // Read straight from the file, the value leaves the open stream alone (a MEMORY table
    // reads through a second stream, whose close closes every stream of the field).
    if (InFile()) {
      EXPECT_EQ(open->GetSize(), static_cast<fw::Int64>(large.size()));
    }
  }
  EXPECT_EQ(CachedBlobs(t), 0);
  EXPECT_EQ(t.FieldByName(u"BDATA")->AsBytes(), large);
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, CrvTableBlobRead, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

std::string ReadFileBytes(const fw::UnicodeString& path) {
  std::ifstream in(fw::ToUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const fw::UnicodeString& path, const std::string& bytes) {
  std::ofstream out(fw::ToUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using CrvTableBlobDamage = TCrvComponentLayer;

// A damaged value in the file: the field getter raises the engine error its stream raises,
// and keeps nothing of it.
TEST_F(CrvTableBlobDamage, ADamagedBlobValueRaisesTheStreamsError) {
  const Bytes marker = {'M', 'A', 'R', 'K', 'E', 'R', '-', 'b', 'l', 'o', 'b', '-', 'v', 'a', 'l', 'u', 'e'};
  {
    auto db = NewDatabase(u"plain.crv");
    db->CipherID = 0;
    db->Password.clear();
    db->CreateDatabase();
    db->Open();
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"iw_changes_db");
    t.SetTableName(u"values");
    Define(t);
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName(u"DATA")->SetAsBytes(marker);
    t.Post();
    t.Close();
    db->Close();
  }
  // The value's header lies right before its bytes: block count, stored size, logical
  // size. A logical size beyond the stored bytes is a damaged value.
  const UnicodeString file = Dir / u"plain.crv";
  std::string bytes = ReadFileBytes(file);
  const std::size_t at = bytes.find(std::string(marker.begin(), marker.end()));
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(at, 8u);
  bytes[at - 8] = static_cast<char>(marker.size() + 5);
  WriteFileBytes(file, bytes);

  auto db = NewDatabase(u"plain.crv");
  db->CipherID = 0;
  db->Password.clear();
  db->Open();
  TCrvTable t(nullptr);
  t.SetDatabaseName(u"iw_changes_db");
  t.SetTableName(u"values");
  t.Open();
  t.First();
  fw::Int32 fieldCode = 0;
  UnicodeString fieldMessage;
  try {
    t.FieldByName(u"DATA")->AsBytes();
    ADD_FAILURE() << "the field read a damaged value";
  } catch (const ECrvException& e) {
    fieldCode = e.NativeError;
    fieldMessage = e.Message();
  }
  EXPECT_EQ(fieldCode, 10081);
  EXPECT_EQ(CachedBlobs(t), 0);
  try {
    ThroughStream(t, u"DATA");
    ADD_FAILURE() << "the stream read a damaged value";
  } catch (const ECrvException& e) {
    EXPECT_EQ(e.NativeError, fieldCode);
    EXPECT_EQ(e.Message(), fieldMessage);
  }
  t.Close();
  db->Close();
}

}  // namespace
}  // namespace crv::testing::table_blob_read
