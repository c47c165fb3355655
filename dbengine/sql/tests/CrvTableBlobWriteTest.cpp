// BLOB and wide-memo fields of a table written whole through the field setters (SetAsBytes,
// SetAsWideString, Clear) against the same values written through the field's BLOB stream:
// the same values read back and the same database file, the change announced as a stream
// announces it, edits dropped with a cancel, and the same refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/storage/CrvDiskTableData.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/tests/CrvFaultFile.h"
#include "framework/db/DataSource.h"
#include "framework/os/Os.h"

namespace crv::testing::table_blob_write {
namespace {

using fw::TBlobStreamMode;
using Bytes = std::vector<fw::Byte>;

void Define(TCrvTable& t) {
  TCrvAdvFieldDefs& f = t.AdvFieldDefs();
  f.Clear();
  f.Add(u"ID", adtAutoInc, 0, true);
  f.Add(u"DATA", adtBlob);
  f.Add(u"ZDATA", adtBlob, 0, false, kCompressionZlib, 6);
  f.Add(u"NOTE", adtWideMemo);
  t.AdvIndexDefs().Clear();
  t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
}

// Null, small, around one page and over several pages and compression blocks.
constexpr std::size_t kSizes[] = {0, 1, 2, 101, 8100, 8200, 20000, 250000, 33};

Bytes Value(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<fw::Byte>(rng() % 4 == 0 ? 0 : rng() % 7);
  return out;
}

void WriteThroughStream(TCrvTable& t, const char16_t* column, const Bytes& v) {
  std::unique_ptr<fw::TStream> s = t.CreateBlobStream(t.FieldByName(column), TBlobStreamMode::bmWrite);
  if (!v.empty()) s->WriteBuffer(v.data(), static_cast<fw::Int64>(v.size()));
}

// The file with the change counter of every page zeroed (they start anew in each file).
std::vector<fw::Byte> WithoutPageCounters(std::vector<fw::Byte> file) {
  // The number the last commit drew (the main header's bytes 44 .. 51) differs too.
  if (file.size() >= 52) std::fill_n(file.begin() + 44, 8, fw::Byte{0});
  const std::string text(file.begin(), file.end());
  const std::size_t first = text.find("CRVP");
  EXPECT_NE(first, std::string::npos);
  if (first == std::string::npos) return file;
  for (std::size_t at = first; at + 8 <= file.size(); at += 8192)
    if (text.compare(at, 4, "CRVP") == 0) std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at + 4), 4, fw::Byte{0});
  return file;
}

class CrvTableBlobWrite : public TCrvComponentLayer {
 protected:
  void TearDown() override {
    table_.reset();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  // A plain database file of the test's folder with the table, open.
  TCrvTable& Table(const char16_t* file) {
    table_.reset();
    database_.reset();
    database_ = NewDatabase(file, u"");
    database_->CipherID = 0;
    database_->CreateDatabase();
    database_->Open();
    table_ = std::make_unique<TCrvTable>(nullptr);
    table_->SetDatabaseName(u"iw_changes_db");
    table_->SetTableName(u"values");
    Define(*table_);
    table_->CreateTable();
    table_->Open();
    return *table_;
  }

  // Rows of every size, then edits that replace, grow and empty values; then the file.
  std::vector<fw::Byte> Fill(const char16_t* file, bool whole) {
    TCrvTable& t = Table(file);
    auto write = [&](const char16_t* column, const Bytes& v) {
      if (!whole) return WriteThroughStream(t, column, v);
      if (std::u16string_view(column) == u"NOTE")
        t.FieldByName(column)->SetAsWideString(fw::BytesToWideString(v));
      else
        t.FieldByName(column)->SetAsBytes(v);
    };
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
      t.Append();
      write(u"DATA", Value(kSizes[i], static_cast<unsigned>(i)));
      write(u"ZDATA", Value(kSizes[(i + 3) % std::size(kSizes)], static_cast<unsigned>(i) + 100));
      write(u"NOTE", Value(kSizes[(i + 5) % std::size(kSizes)] & ~std::size_t{1}, static_cast<unsigned>(i) + 200));
      t.Post();
    }
    t.First();
    for (int n = 0; n < 3; ++n, t.Next()) {
      t.Edit();
      write(u"DATA", Value(9000, 7u + static_cast<unsigned>(n)));
      write(u"ZDATA", Bytes{});
      write(u"NOTE", Value(40, 9u + static_cast<unsigned>(n)));
      t.Post();
    }
    t.Close();
    database_->Close();
    return WithoutPageCounters(ReadFileBytes(Dir / file));
  }

  std::unique_ptr<TCrvDatabase> database_;
  std::unique_ptr<TCrvTable> table_;
};

TEST_F(CrvTableBlobWrite, WholeValuesLeaveTheFileThatStreamsLeave) {
  const std::vector<fw::Byte> streams = Fill(u"streams.crv", false);
  const std::vector<fw::Byte> whole = Fill(u"whole.crv", true);
  EXPECT_EQ(whole.size(), streams.size());
  EXPECT_TRUE(whole == streams);

  // And they read back.
  table_.reset();
  database_.reset();
  database_ = NewDatabase(u"whole.crv", u"");
  database_->CipherID = 0;
  database_->Open();
  table_ = std::make_unique<TCrvTable>(nullptr);
  table_->SetDatabaseName(u"iw_changes_db");
  table_->SetTableName(u"values");
  table_->Open();
  TCrvTable& t = *table_;
  std::size_t row = 0;
  for (t.First(); !t.Eof(); t.Next(), ++row) {
    SCOPED_TRACE(row);
    const Bytes data = row < 3 ? Value(9000, 7u + static_cast<unsigned>(row)) : Value(kSizes[row], static_cast<unsigned>(row));
    EXPECT_EQ(t.FieldByName(u"DATA")->AsBytes(), data);
    const Bytes packed = row < 3 ? Bytes{} : Value(kSizes[(row + 3) % std::size(kSizes)], static_cast<unsigned>(row) + 100);
    EXPECT_EQ(t.FieldByName(u"ZDATA")->AsBytes(), packed);
    EXPECT_EQ(t.FieldByName(u"ZDATA")->IsNull(), packed.empty());
  }
  EXPECT_EQ(row, std::size(kSizes));
}

// A data link's record of field changes: what a grid or an editor on the table is told.
class TChangeLog : public fw::TDataLink {
 public:
  std::vector<fw::TField*> Changed;

 protected:
  void RecordChanged(fw::TField* field) override {
    if (field) Changed.push_back(field);
  }
};

TEST_F(CrvTableBlobWrite, ChangesAreAnnouncedAndDroppedWithACancel) {
  TCrvTable& t = Table(u"events.crv");
  fw::TDataSource source(nullptr);
  source.SetDataSet(&t);
  TChangeLog log;
  log.SetDataSource(&source);

  t.Append();
  fw::TField* data = t.FieldByName(u"DATA");
  data->SetAsBytes(Bytes{1, 2, 3});
  EXPECT_TRUE(t.Modified());
  ASSERT_EQ(log.Changed.size(), 1u);
  EXPECT_EQ(log.Changed[0], data);
  EXPECT_EQ(data->AsBytes(), (Bytes{1, 2, 3}));
  // Written again before the post: the last value counts.
  data->SetAsBytes(Bytes{4, 5});
  t.FieldByName(u"NOTE")->SetAsWideString(u"note");
  EXPECT_EQ(log.Changed.size(), 3u);
  t.Post();
  EXPECT_EQ(data->AsBytes(), (Bytes{4, 5}));
  EXPECT_EQ(t.FieldByName(u"NOTE")->AsWideString(), u"note");

  // Emptied (null) and then cancelled: the stored value stays, no entry is left behind.
  t.Edit();
  data->Clear();
  EXPECT_TRUE(data->IsNull());
  t.FieldByName(u"NOTE")->SetAsWideString(u"");
  EXPECT_TRUE(t.FieldByName(u"NOTE")->AsVariant().IsNull());
  t.Cancel();
  EXPECT_EQ(data->AsBytes(), (Bytes{4, 5}));
  EXPECT_EQ(t.FieldByName(u"NOTE")->AsWideString(), u"note");
  auto* local = dynamic_cast<TCrvLocalCursor*>(t.EngineCursor());
  auto* disk = local ? dynamic_cast<TCrvDiskTableData*>(local->TableData()) : nullptr;
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->BlobManager()->CacheEntryCount(), 0);

  // Emptied and posted: null in the file.
  t.Edit();
  data->Clear();
  t.Post();
  t.Refresh();
  EXPECT_TRUE(data->IsNull());
  log.SetDataSource(nullptr);
}

// An empty value written into a BLOB or memo field of a new record, in a table that has
// taken whole values before: whatever the field held, what is posted is null, the change is
// announced, and a stream still open for writing on the field refuses it. In a single-user
// and in a multi-user database (which writes through streams).
TEST_F(CrvTableBlobWrite, EmptyValuesOfNewRecordsPostNull) {
  struct TCase {
    const char* Name;
    const char16_t* Column;
    void (*Before)(fw::TField* field);
  };
  const TCase cases[] = {
      {"a null field", u"NOTE", [](fw::TField*) {}},
      {"a null byte field", u"DATA", [](fw::TField*) {}},
      {"a field holding its default", u"DEF", [](fw::TField*) {}},
      {"a field given a value", u"DATA", [](fw::TField* f) { f->SetAsBytes(Bytes{1, 2, 3}); }},
      {"a memo given a value", u"NOTE", [](fw::TField* f) { f->SetAsWideString(u"text"); }},
      {"a field emptied before", u"NOTE", [](fw::TField* f) { f->SetAsWideString(u""); }},
  };
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    table_.reset();
    database_.reset();
    const char16_t* file = multiUser ? u"empty-multi.crv" : u"empty-single.crv";
    database_ = NewDatabase(file, u"");
    database_->CipherID = 0;
    database_->MultiUser = multiUser;
    database_->CreateDatabase();
    database_->Open();
    table_ = std::make_unique<TCrvTable>(nullptr);
    TCrvTable& t = *table_;
    t.SetDatabaseName(u"iw_changes_db");
    t.SetTableName(u"empties");
    TCrvAdvFieldDefs& f = t.AdvFieldDefs();
    f.Clear();
    f.Add(u"N", adtInteger);
    f.Add(u"DATA", adtBlob);
    f.Add(u"NOTE", adtWideMemo);
    f.Add(u"DEF", adtMemo)->DefaultValue.SetData("default", 7, true, bdtMemo);
    t.AdvIndexDefs().Clear();
    t.CreateTable();
    t.Open();
    fw::TDataSource source(nullptr);
    source.SetDataSet(&t);
    TChangeLog log;
    log.SetDataSource(&source);
    // A record with values first: the table has taken whole values.
    t.Append();
    t.FieldByName(u"DATA")->SetAsBytes(Bytes{9});
    t.FieldByName(u"NOTE")->SetAsWideString(u"first");
    t.Post();

    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      t.Append();
      fw::TField* field = t.FieldByName(c.Column);
      c.Before(field);
      const std::size_t announced = log.Changed.size();
      if (std::u16string_view(c.Column) == u"DATA")
        field->SetAsBytes(Bytes{});
      else
        field->SetAsWideString(u"");
      ASSERT_EQ(log.Changed.size(), announced + 1);
      EXPECT_EQ(log.Changed.back(), field);
      EXPECT_TRUE(t.Modified());
      EXPECT_TRUE(field->IsNull());
      t.Post();
      EXPECT_TRUE(field->IsNull());
      EXPECT_TRUE(field->AsBytes().empty());
    }
    // The untouched default is kept; the first record's values too.
    t.Append();
    t.Post();
    EXPECT_EQ(t.FieldByName(u"DEF")->AsString(), u"default");
    t.First();
    EXPECT_EQ(t.FieldByName(u"DATA")->AsBytes(), Bytes{9});
    EXPECT_EQ(t.FieldByName(u"NOTE")->AsWideString(), u"first");
    EXPECT_EQ(t.RecordCount(), static_cast<fw::Int32>(std::size(cases)) + 2);

    // A stream left open for writing on the field refuses the empty value as it refuses any.
    t.Append();
    {
      std::unique_ptr<fw::TStream> open = t.CreateBlobStream(t.FieldByName(u"NOTE"), TBlobStreamMode::bmWrite);
      const Raise refused = Raised([&] { t.FieldByName(u"NOTE")->SetAsWideString(u""); });
      EXPECT_EQ(refused.NativeError, 10115);
    }
    t.Cancel();
    log.SetDataSource(nullptr);
    t.Close();
  }
}

TEST_F(CrvTableBlobWrite, RefusalsAreTheStreamsOwn) {
  TCrvTable& t = Table(u"refusals.crv");
  t.Append();
  t.Post();
  // Browsing: the stream's open refuses it.
  EXPECT_EQ(Raised([&] { t.FieldByName(u"DATA")->SetAsBytes(Bytes{1}); }).Message,
            u"Dataset not in edit or insert mode - Native error: 10111");
}

}  // namespace
}  // namespace crv::testing::table_blob_write
