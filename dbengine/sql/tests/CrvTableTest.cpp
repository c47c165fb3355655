// The table component end to end: tables made from advanced definitions in an encrypted
// database file and in MEMORY, filled, navigated, edited and read back through the
// data-set interface (BLOB and wide memo fields through the BLOB stream), indexes and
// ranges, and the component's refusals with their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvBlobStream.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/rtl/StringLists.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/db/DataSource.h"
#include "framework/db/Params.h"
#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/DateUtils.h"

namespace crv::testing {
namespace {

using fw::TBlobStreamMode;
using fw::TDataSetState;

// The message of the framework's database error that f raises.
template <class F>
UnicodeString DatabaseErrorMessageOf(F&& f) {
  try {
    f();
  } catch (const ECrvException& e) {
    ADD_FAILURE() << "engine error instead of a database error: " << e.what();
    return {};
  } catch (const fw::EDatabaseError& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no EDatabaseError";
  return {};
}

Int64 ToMs(double dateTime) { return std::llround(dateTime * 86400000.0); }

struct TRow {
  Int64 Num = 0;
  Int32 Kind = 0;
  Int32 Counter = 0;
  // Date-times are kept to the millisecond.
  Int64 StampMs = 0;
  UnicodeString Name;
  UnicodeString KeyName;
  std::string Data;  // empty: NULL
  UnicodeString Note;
  friend bool operator==(const TRow&, const TRow&) = default;
  friend void PrintTo(const TRow& r, std::ostream* os) {
    *os << r.Num << "/" << r.Kind << "/" << r.Counter << "/" << r.StampMs << "/" << fw::ToUtf8(r.Name)
        << "/" << fw::ToUtf8(r.KeyName) << "/" << fw::ToUtf8(r.Note) << " (" << r.Data.size() << " bytes)";
  }
};

// The component layer for one test, a silent user interface and a folder of its own.
class CrvTableTest : public ::testing::Test {
 protected:
  fw::os::testing::TempDir Dir;
  TCrvSilentUserInterface Ui;
  TCrvUserInterfaceScope UiScope{Ui};

  void SetUp() override { CrvSessionsInitialize(); }
  void TearDown() override {
    tables_.clear();
    database_.reset();
    CrvSessionsFinalize();
  }

  // An encrypted database file with the result module's settings, created and open.
  TCrvDatabase& FileDatabase(const char16_t* name = u"results") {
    database_ = std::make_unique<TCrvDatabase>(nullptr);
    database_->SetDatabaseName(name);
    database_->SetDatabaseFileName(Dir / u"results.crv");
    database_->Password = u"secret";
    database_->CipherID = 1;
    database_->PageSize = 8192;
    database_->CreateDatabase();
    database_->Open();
    return *database_;
  }

  // The same file opened multi-user by this test's database and by a second one, "results_b"
  // in the session "Beta" (which the caller keeps alive while the database is used).
  std::unique_ptr<TCrvDatabase> OpenSharedByTwoSessions() {
    FileDatabase().Close();
    auto b = std::make_unique<TCrvDatabase>(nullptr);
    b->SetSessionName(u"Beta");
    b->SetDatabaseName(u"results_b");
    b->SetDatabaseFileName(Dir / u"results.crv");
    b->Password = u"secret";
    database_->MultiUser = b->MultiUser = true;
    database_->Open();
    b->Open();
    return b;
  }

  TCrvTable& NewTable(const UnicodeString& databaseName, const UnicodeString& tableName = u"changes") {
    tables_.push_back(std::make_unique<TCrvTable>(nullptr));
    TCrvTable& t = *tables_.back();
    t.SetDatabaseName(databaseName);
    t.SetTableName(tableName);
    return t;
  }

  // The columns of a result table: every type the application stores, and a few more.
  static void Define(TCrvTable& t) {
    TCrvAdvFieldDefs& f = t.AdvFieldDefs();
    f.Clear();
    f.Add(u"ID", adtAutoInc, 0, true);
    f.Add(u"NAME", adtWideString, 40);
    f.Add(u"KEYNAME", adtString, 30);
    f.Add(u"NUM", adtLargeInt);
    f.Add(u"KIND", adtByte);
    f.Add(u"COUNTER", adtInteger);
    f.Add(u"STAMP", adtDateTime);
    f.Add(u"DATA", adtBlob);
    f.Add(u"NOTE", adtWideMemo);
    TCrvAdvIndexDefs& i = t.AdvIndexDefs();
    i.Clear();
    i.Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    i.Add(u"BYNUM", u"NUM", fw::TIndexOptions{fw::TIndexOption::ixDescending});
    i.Add(u"BYCOUNTER", u"COUNTER");
    i.Add(u"BYNAME", u"NAME", {}, false, {}, u"NAME");
  }

  static TRow MakeRow(int i) {
    TRow r;
    r.Num = 5000000000LL + i * 7;
    r.Kind = i % 256;
    r.Counter = i;
    r.StampMs = ToMs(fw::EncodeDateTime(2026, 12, 12, 13, 45, 30, 250) + i);
    r.Name = u"Name \u00e9\u4e2d " + fw::os::AnsiToWide(std::to_string(i));
    r.KeyName = u"HKCU\\Software\\" + fw::os::AnsiToWide(std::to_string(i));
    if (i % 3 != 0) r.Data = std::string(static_cast<std::size_t>(1 + i * 997 % 20000), static_cast<char>('a' + i % 26));
    if (i % 4 != 0) r.Note = u"wide \u00fc\u00df note " + fw::os::AnsiToWide(std::to_string(i));
    return r;
  }

  static void Write(TCrvTable& t, const TRow& r) {
    t.FieldByName(u"NAME")->SetAsWideString(r.Name);
    t.FieldByName(u"KEYNAME")->SetAsString(r.KeyName);
    t.FieldByName(u"NUM")->SetAsLargeInt(r.Num);
    t.FieldByName(u"KIND")->SetAsInteger(r.Kind);
    t.FieldByName(u"COUNTER")->SetAsInteger(r.Counter);
    t.FieldByName(u"STAMP")->SetAsDateTime(static_cast<double>(r.StampMs) / 86400000.0);
    {
      std::unique_ptr<fw::TStream> s = t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmWrite);
      if (!r.Data.empty()) s->WriteBuffer(r.Data.data(), static_cast<Int64>(r.Data.size()));
    }
    t.FieldByName(u"NOTE")->SetAsWideString(r.Note);
  }

  static TRow Read(TCrvTable& t) {
    TRow r;
    r.Num = t.FieldByName(u"NUM")->AsLargeInt();
    r.Kind = t.FieldByName(u"KIND")->AsInteger();
    r.Counter = t.FieldByName(u"COUNTER")->AsInteger();
    r.StampMs = ToMs(t.FieldByName(u"STAMP")->AsDateTime());
    r.Name = t.FieldByName(u"NAME")->AsWideString();
    r.KeyName = t.FieldByName(u"KEYNAME")->AsString();
    std::unique_ptr<fw::TStream> s = t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmRead);
    r.Data.resize(static_cast<std::size_t>(s->GetSize()));
    if (!r.Data.empty()) s->ReadBuffer(r.Data.data(), static_cast<Int64>(r.Data.size()));
    r.Note = t.FieldByName(u"NOTE")->AsWideString();
    return r;
  }

  static std::vector<Int64> Column(TCrvTable& t, const char16_t* name) {
    std::vector<Int64> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(name)->AsLargeInt());
    return out;
  }

  // A MEMORY table with COUNTER 1..count.
  TCrvTable& MemoryTable(int count, const UnicodeString& name = u"changes", bool temporary = false) {
    TCrvTable& t = NewTable(u"MEMORY", name);
    if (temporary) t.SetTemporaryTable(true);
    Define(t);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= count; ++i) {
      t.Append();
      Write(t, MakeRow(i));
      t.Post();
    }
    return t;
  }

  std::unique_ptr<TCrvDatabase> database_;
  std::vector<std::unique_ptr<TCrvTable>> tables_;
};

class CrvTableStores : public CrvTableTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool InFile() const { return GetParam(); }
  // A new table of Define's columns in the parameter's store, created and open.
  TCrvTable& OpenNewTable() {
    const UnicodeString dbName = InFile() ? UnicodeString(u"results") : UnicodeString(u"MEMORY");
    if (InFile()) FileDatabase();
    TCrvTable& t = NewTable(dbName);
    Define(t);
    t.CreateTable();
    t.Open();
    return t;
  }
};

TEST_P(CrvTableStores, ATableFromAdvancedDefinitionsKeepsEveryValueAcrossReopening) {
  const UnicodeString dbName = InFile() ? UnicodeString(u"results") : UnicodeString(u"MEMORY");
  if (InFile()) FileDatabase();
  TCrvTable& t = NewTable(dbName);
  Define(t);
  EXPECT_FALSE(t.GetExists());
  t.CreateTable();
  EXPECT_TRUE(t.GetExists());
  t.Open();
  EXPECT_EQ(t.GetInMemory(), !InFile());
  EXPECT_TRUE(t.IsEmpty());

  std::vector<TRow> rows;
  std::vector<Int32> ids;
  for (int i = 0; i < 60; ++i) {
    rows.push_back(MakeRow(i));
    t.Append();
    EXPECT_EQ(t.RecNo(), -1);  // inserting
    Write(t, rows.back());
    t.Post();
    // The auto-increment value is there right after the post.
    ids.push_back(t.FieldByName(u"ID")->AsInteger());
  }
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
  EXPECT_EQ(t.RecordCount(), 60);

  // The definitions read back from the table.
  t.Close();
  t.FieldDefs()->Invalidate();
  t.FieldDefs()->Update();
  ASSERT_EQ(t.FieldDefs()->Count(), 9);
  EXPECT_EQ(t.FieldDefs()->Items(0)->DataType(), fw::ftAutoInc);
  EXPECT_FALSE(t.FieldDefs()->Items(0)->Required());
  EXPECT_EQ(t.FieldDefs()->Items(1)->DataType(), fw::ftWideString);
  EXPECT_EQ(t.FieldDefs()->Items(1)->Size(), 40);
  EXPECT_EQ(t.FieldDefs()->Items(4)->DataType(), fw::ftWord);
  EXPECT_EQ(t.FieldDefs()->Items(6)->DataType(), fw::ftDateTime);
  EXPECT_EQ(t.FieldDefs()->Items(7)->DataType(), fw::ftBlob);
  EXPECT_EQ(t.FieldDefs()->Items(8)->DataType(), fw::ftWideMemo);
  t.IndexDefs()->Invalidate();
  t.IndexDefs()->Update();
  EXPECT_EQ(t.IndexDefs()->Count(), 4);
  ASSERT_NE(t.IndexDefs()->FindByName(u"BYNUM"), nullptr);
  EXPECT_TRUE(t.IndexDefs()->FindByName(u"BYNUM")->Options.Contains(fw::TIndexOption::ixDescending));
  EXPECT_TRUE(t.IndexDefs()->FindByName(u"PK")->Options.Contains(fw::TIndexOption::ixPrimary));

  if (InFile()) {
    // Everything comes back from the file through a new database component.
    database_->Close();
    database_.reset();
    database_ = std::make_unique<TCrvDatabase>(nullptr);
    database_->SetDatabaseName(u"results");
    database_->SetDatabaseFileName(Dir / u"results.crv");
    database_->Password = u"secret";
    database_->Open();
  }
  TCrvTable& again = NewTable(dbName);
  again.Open();
  std::vector<TRow> back;
  for (again.First(); !again.Eof(); again.Next()) back.push_back(Read(again));
  EXPECT_EQ(back, rows);
  // The same walk backwards.
  std::vector<TRow> backwards;
  for (again.Last(); !again.Bof(); again.Prior()) backwards.insert(backwards.begin(), Read(again));
  EXPECT_EQ(backwards, rows);
}

TEST_P(CrvTableStores, EditsDeletesAndBookmarksGoThroughTheCursor) {
  TCrvTable& t = OpenNewTable();
  for (int i = 1; i <= 10; ++i) {
    t.Append();
    Write(t, MakeRow(i));
    t.Post();
  }
  t.SetIndexName(u"BYCOUNTER");
  t.First();
  t.MoveBy(3);
  EXPECT_EQ(t.RecNo(), 4);
  const fw::TBookmark fourth = t.GetBookmark();
  ASSERT_EQ(fourth.size(), 7u);
  t.Last();
  const fw::TBookmark last = t.GetBookmark();
  EXPECT_LT(t.CompareBookmarks(fourth, last), 0);
  EXPECT_GT(t.CompareBookmarks(last, fourth), 0);
  EXPECT_EQ(t.CompareBookmarks(fourth, fourth), 0);
  EXPECT_EQ(t.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(t.CompareBookmarks({}, fourth), 1);
  EXPECT_EQ(t.CompareBookmarks(fourth, {}), -1);
  t.GotoBookmark(fourth);
  EXPECT_EQ(t.FieldByName(u"COUNTER")->AsInteger(), 4);

  // An edit changes the record in place, with its BLOB; a cancelled edit changes nothing.
  t.Edit();
  t.FieldByName(u"NUM")->SetAsLargeInt(-77);
  {
    std::unique_ptr<fw::TStream> s = t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmReadWrite);
    s->Seek(0, fw::TSeekOrigin::soEnd);
    s->WriteBuffer("+tail", 5);
  }
  t.Post();
  t.Edit();
  t.FieldByName(u"NUM")->SetAsLargeInt(12345);
  t.Cancel();
  t.Refresh();
  EXPECT_EQ(t.FieldByName(u"NUM")->AsLargeInt(), -77);
  EXPECT_EQ(Read(t).Data, MakeRow(4).Data + "+tail");
  EXPECT_EQ(t.FieldByName(u"COUNTER")->AsInteger(), 4);

  // Deleting it leaves its bookmark invalid and the next record current.
  EXPECT_TRUE(t.BookmarkValid(fourth));
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(fourth));
  EXPECT_EQ(t.FieldByName(u"COUNTER")->AsInteger(), 5);
  EXPECT_EQ(t.RecordCount(), 9);
  EXPECT_EQ(Column(t, u"COUNTER"), (std::vector<Int64>{1, 2, 3, 5, 6, 7, 8, 9, 10}));

  // Another index orders differently; the field list of an index selects it too.
  t.SetIndexName(u"BYNUM");
  EXPECT_EQ(Column(t, u"COUNTER"), (std::vector<Int64>{10, 9, 8, 7, 6, 5, 3, 2, 1}));
  t.SetIndexFieldNames(u"COUNTER");
  EXPECT_EQ(t.GetIndexName(), u"");
  EXPECT_EQ(Column(t, u"COUNTER").front(), 1);
  EXPECT_TRUE(t.FieldByName(u"COUNTER")->IsIndexField());
  EXPECT_FALSE(t.FieldByName(u"NUM")->IsIndexField());
}

// Bookmarks come from callers: any bytes give a clear answer or error, never a wild read.
TEST_P(CrvTableStores, ForeignBookmarksAreAnsweredOrRefused) {
  TCrvTable& t = OpenNewTable();
  for (int i = 0; i < 5; ++i) {
    t.Append();
    Write(t, MakeRow(i));
    t.Post();
  }
  t.First();
  const fw::TBookmark good = t.GetBookmark();
  std::mt19937 random(11);
  int valid = 0;
  for (int round = 0; round < 400; ++round) {
    fw::TBookmark bookmark = good;
    if (round % 4 == 0) bookmark.resize(random() % 9);
    for (int flips = 1 + random() % 3; flips > 0 && !bookmark.empty(); --flips)
      bookmark[random() % bookmark.size()] = static_cast<Byte>(random());
    const bool accepted = t.BookmarkValid(bookmark);
    if (accepted) ++valid;
    try {
      t.GotoBookmark(bookmark);
      if (!bookmark.empty()) {
        EXPECT_TRUE(accepted);
      }
    } catch (const fw::Exception&) {
      EXPECT_FALSE(accepted);
    }
    try {
      t.CompareBookmarks(bookmark, good);
    } catch (const fw::EDatabaseError&) {
      EXPECT_NE(bookmark.size(), 7u);
    }
  }
  EXPECT_GT(valid, 0);
  t.First();
  EXPECT_EQ(Read(t), MakeRow(0));
}

// A BYTE column reads as a word: every byte value whole (no sign taken from the high bit), a
// zero high byte in the field's native bytes, and NULL as NULL, also after a value in the
// same column of the row before.
TEST_P(CrvTableStores, ByteColumnsReadEveryValueAndNull) {
  const UnicodeString dbName = InFile() ? UnicodeString(u"results") : UnicodeString(u"MEMORY");
  if (InFile()) FileDatabase();
  TCrvTable& t = NewTable(dbName, u"bytes");
  t.AdvFieldDefs().Clear();
  t.AdvFieldDefs().Add(u"ID", adtAutoInc, 0, true);
  t.AdvFieldDefs().Add(u"B", adtByte);
  t.AdvFieldDefs().Add(u"N", adtInteger);
  t.AdvIndexDefs().Clear();
  t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
  t.CreateTable();
  t.Open();
  const std::vector<std::optional<Int32>> values = {0, 1, 127, 128, std::nullopt, 200, 255, std::nullopt, 7};
  for (std::size_t i = 0; i < values.size(); ++i) {
    t.Append();
    if (values[i]) t.FieldByName(u"B")->SetAsInteger(*values[i]);
    t.FieldByName(u"N")->SetAsInteger(static_cast<Int32>(i) * 1000 + 999);
    t.Post();
  }
  t.First();
  fw::TField* b = t.FieldByName(u"B");
  ASSERT_EQ(b->DataType(), fw::ftWord);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(t.Eof());
    EXPECT_EQ(b->IsNull(), !values[i]);
    EXPECT_EQ(b->AsInteger(), values[i].value_or(0));
    fw::TBytes native;
    EXPECT_EQ(b->GetData(native), values[i].has_value());
    if (values[i]) { EXPECT_EQ(native, (fw::TBytes{static_cast<Byte>(*values[i]), 0})); }
    EXPECT_EQ(t.FieldByName(u"N")->AsInteger(), static_cast<Int32>(i) * 1000 + 999);
    t.Next();
  }
  EXPECT_TRUE(t.Eof());
  t.Close();
}

// An order chosen by fields is a temporary index of the cursor: the table opens again in
// that order, however often, on a store that keeps the index and on one that drops it with
// its last cursor; an index chosen afterwards is what the next open takes.
TEST_P(CrvTableStores, AnOrderChosenByFieldsHoldsAcrossCloseAndOpen) {
  TCrvTable& t = OpenNewTable();
  std::vector<Int64> counters;
  for (int i = 1; i <= 6; ++i) {
    t.Append();
    Write(t, MakeRow(i));
    t.Post();
    counters.insert(counters.begin(), i);
  }
  fw::TStringList fields, orders, cases;
  fields.Add(u"COUNTER");
  orders.Add(u"DESC");
  cases.Add(u"CASE");
  t.SetIndexByFields(fields, orders, cases);
  EXPECT_EQ(Column(t, u"COUNTER"), counters);
  EXPECT_EQ(t.EngineCursor()->IndexFieldCount, 1);
  const Int32 indexes = t.EngineCursor()->GetIndexDefs()->GetCount();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    t.Close();
    ASSERT_NO_THROW(t.Open());
    EXPECT_EQ(Column(t, u"COUNTER"), counters);
    // The order is made again only where its index went: none pile up.
    EXPECT_EQ(t.EngineCursor()->GetIndexDefs()->GetCount(), indexes);
    // And the cursor orders by those fields, as at the first open.
    EXPECT_EQ(t.EngineCursor()->IndexFieldCount, 1);
  }
  t.Close();
  t.SetIndexName(u"BYCOUNTER");
  t.Open();
  std::vector<Int64> ascending(counters.rbegin(), counters.rend());
  EXPECT_EQ(Column(t, u"COUNTER"), ascending);
  t.Close();
}

// Several columns renamed at once are renamed together or not at all: a refused pair (its
// old name unknown, its new name taken) leaves every column as it was, in the file too.
TEST_P(CrvTableStores, ColumnsRenamedTogetherAreRenamedAllOrNone) {
  TCrvTable& t = OpenNewTable();
  t.Close();
  using TNames = std::vector<std::pair<UnicodeString, UnicodeString>>;
  const struct {
    const char* Name;
    TNames Names;
    bool Refused;
  } cases[] = {
      {"new name taken by a later one", {{u"NAME", u"LABEL"}, {u"KIND", u"LABEL"}}, true},
      {"last old name unknown", {{u"NAME", u"LABEL"}, {u"KIND", u"SORT"}, {u"NONE", u"OTHER"}}, true},
      {"new name of an existing column", {{u"NAME", u"LABEL"}, {u"KIND", u"COUNTER"}}, true},
      {"a swap through a free name", {{u"NAME", u"SPARE"}, {u"KIND", u"NAME"}, {u"SPARE", u"KIND"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<UnicodeString> before;
    t.Open();
    for (Int32 i = 0; i < t.FieldCount(); ++i) before.push_back(t.Fields()->Fields(i)->FieldName());
    t.Close();
    if (c.Refused) {
      EXPECT_THROW(t.RenameFields(c.Names), fw::Exception);
    } else {
      t.RenameFields(c.Names);
    }
    if (InFile()) {
      database_->Close();
      database_->Open();
    }
    t.Open();
    std::vector<UnicodeString> after;
    for (Int32 i = 0; i < t.FieldCount(); ++i) after.push_back(t.Fields()->Fields(i)->FieldName());
    t.Close();
    if (c.Refused) {
      EXPECT_EQ(after, before);
    } else {
      ASSERT_EQ(after.size(), before.size());
      EXPECT_EQ(after[1], before[4]);  // NAME and KIND swapped
      EXPECT_EQ(after[4], before[1]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, CrvTableStores, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "EncryptedFile" : "Memory";
                         });

TEST_F(CrvTableTest, RangesRestrictTheRecordsToKeysOfTheCurrentIndex) {
  TCrvTable& t = MemoryTable(20);
  t.SetIndexName(u"BYCOUNTER");
  t.SetRange({fw::Variant(Int32(5))}, {fw::Variant(Int32(9))});
  EXPECT_EQ(Column(t, u"COUNTER"), (std::vector<Int64>{5, 6, 7, 8, 9}));
  EXPECT_EQ(t.RecordCount() >= 5, true);

  // Applying the same range again does not move.
  t.First();
  t.Next();
  t.Next();
  t.ApplyRange();
  EXPECT_EQ(t.FieldByName(u"COUNTER")->AsInteger(), 7);

  // An exclusive start and an end key alone.
  t.SetRangeStart();
  t.FieldByName(u"COUNTER")->SetAsInteger(15);
  t.SetKeyExclusive(true);
  t.SetRangeEnd();
  t.FieldByName(u"COUNTER")->SetAsInteger(18);
  t.ApplyRange();
  EXPECT_EQ(Column(t, u"COUNTER"), (std::vector<Int64>{16, 17, 18}));

  // A key field outside the index is refused while keys are edited.
  t.SetRangeStart();
  ExpectCrvError([&] { t.FieldByName(u"NUM")->SetAsLargeInt(1); }, 20019,
                 u"Field NUM is not in the current index - Native error: 20019");
  t.Cancel();
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);

  t.CancelRange();
  EXPECT_EQ(Column(t, u"COUNTER").size(), 20u);
}

// A range with one bound set leaves the other side open (the bound never set is not
// passed on as an empty key).
TEST_F(CrvTableTest, ARangeWithOneBoundIsOpenOnTheOtherSide) {
  TCrvTable& t = MemoryTable(20);
  t.SetIndexName(u"BYCOUNTER");
  const std::vector<Int64> all = Column(t, u"COUNTER");
  ASSERT_EQ(all.size(), 20u);
  std::vector<Int64> from15, upTo3;
  for (Int64 v : all) {
    if (v >= 15) from15.push_back(v);
    if (v <= 3) upTo3.push_back(v);
  }
  t.SetRangeStart();
  t.FieldByName(u"COUNTER")->SetAsInteger(15);
  t.ApplyRange();
  EXPECT_EQ(Column(t, u"COUNTER"), from15);
  // Reopened, the key buffers are new.
  t.Close();
  t.Open();
  t.SetIndexName(u"BYCOUNTER");
  t.SetRangeEnd();
  t.FieldByName(u"COUNTER")->SetAsInteger(3);
  t.ApplyRange();
  EXPECT_EQ(Column(t, u"COUNTER"), upTo3);
}

// What a provider asks of a table: its name, order and key fields, and the records of the
// keys its parameters give (the range stays after the call).
TEST_F(CrvTableTest, TheProviderInterfaceNamesTheTableAndRangesItByParameters) {
  TCrvTable& t = NewTable(u"MEMORY", u"provided");
  t.AdvFieldDefs().Add(u"ID", adtInteger);
  t.AdvFieldDefs().Add(u"GRP", adtInteger);
  t.AdvFieldDefs().Add(u"CODE", adtString, 10);
  t.AdvIndexDefs().Add(u"BYGRP", u"GRP;ID");
  t.AdvIndexDefs().Add(u"BYCODE", u"CODE", fw::TIndexOptions{fw::TIndexOption::ixUnique});
  t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
  t.CreateTable();
  t.Open();
  for (Int32 id = 1; id <= 9; ++id) {
    t.Append();
    t.FieldByName(u"ID")->SetAsInteger(id);
    t.FieldByName(u"GRP")->SetAsInteger(id % 3);
    t.FieldByName(u"CODE")->SetAsString(u"c" + fw::IntToStr(id));
    t.Post();
  }
  EXPECT_EQ(t.PSGetTableName(), u"provided");
  EXPECT_EQ(t.PSGetKeyFields(), u"CODE");  // the first unique index
  std::unique_ptr<fw::TIndexDef> order = t.PSGetDefaultOrder();
  ASSERT_TRUE(order);
  EXPECT_EQ(order->Name, u"PK");  // no current index: the primary one

  struct TCase {
    const char16_t* Index;
    std::vector<std::pair<const char16_t*, Int32>> Params;  // name (empty: by position), value
    std::vector<Int64> Ids;                                  // in the index's order
  };
  const std::vector<TCase> cases = {
      {u"BYGRP", {{u"", 1}}, {1, 4, 7}},  // fewer values than index fields: the leading ones
      {u"BYGRP", {{u"GRP", 2}}, {2, 5, 8}},
      {u"BYGRP", {{u"", 0}, {u"", 6}}, {6}},
      {u"PK", {{u"", 4}}, {4}},
      {u"PK", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // no parameters: the range goes
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Index) + " " + std::to_string(c.Params.size()));
    t.SetIndexName(c.Index);
    order = t.PSGetDefaultOrder();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->Name, c.Index);
    fw::TParams params;
    for (const auto& [name, value] : c.Params) params.AddParam(name)->SetValue(fw::Variant(value));
    t.PSSetParams(&params);
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(Column(t, u"ID"), c.Ids);
  }

  t.Close();
  t.PSSetCommandText(u"");
  EXPECT_EQ(t.GetTableName(), u"provided");
  t.PSSetCommandText(u"other");
  EXPECT_EQ(t.GetTableName(), u"other");
}

TEST_F(CrvTableTest, KeyBuffersAreMadeWhenFirstAskedForAndARangeEndsWithTheOpening) {
  TCrvTable& t = MemoryTable(20);
  t.SetIndexName(u"BYCOUNTER");
  EXPECT_EQ(t.KeyBufferIfMade(kiRangeStart), nullptr);
  const Byte* start = t.KeyBuffer(kiRangeStart);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(t.KeyBufferIfMade(kiRangeStart), start);
  EXPECT_EQ(start[t.EngineCursor()->KeyBufferSize], 0) << "a new buffer holds no key";
  t.SetRange({fw::Variant(Int32(5))}, {fw::Variant(Int32(7))});
  EXPECT_EQ(Column(t, u"COUNTER"), (std::vector<Int64>{5, 6, 7}));
  t.Close();
  EXPECT_EQ(t.KeyBuffer(kiRangeStart), nullptr);
  // Reopened, the table shows every record, before and after its keys are asked for.
  t.Open();
  EXPECT_EQ(Column(t, u"COUNTER").size(), 20u);
  ASSERT_NE(t.KeyBuffer(kiCurRangeStart), nullptr);
  EXPECT_EQ(t.KeyBuffer(kiCurRangeStart)[t.EngineCursor()->KeyBufferSize], 0);
  t.SetRange({fw::Variant(Int32(18))}, {fw::Variant(Int32(30))});
  EXPECT_EQ(Column(t, u"COUNTER"), (std::vector<Int64>{18, 19, 20}));
  t.Close();
  t.Open();
  EXPECT_EQ(Column(t, u"COUNTER").size(), 20u);
}

TEST_F(CrvTableTest, IndexesAreAddedAndDeletedOnAClosedTable) {
  TCrvTable& t = MemoryTable(6);
  t.Close();
  t.AddIndex(u"BYKIND", u"KIND", fw::TIndexOptions{fw::TIndexOption::ixDescending});
  t.IndexDefs()->Update();
  ASSERT_NE(t.IndexDefs()->FindByName(u"BYKIND"), nullptr);
  t.SetIndexName(u"BYKIND");
  t.Open();
  EXPECT_EQ(Column(t, u"KIND"), (std::vector<Int64>{6, 5, 4, 3, 2, 1}));
  t.Close();
  t.SetIndexName(u"");
  t.DeleteIndex(u"BYKIND");
  t.IndexDefs()->Update();
  EXPECT_EQ(t.IndexDefs()->FindByName(u"BYKIND"), nullptr);
  EXPECT_EQ(t.IndexDefs()->Count(), 4);
}

TEST_F(CrvTableTest, TableOperationsEmptyRenameAndDelete) {
  TCrvTable& t = MemoryTable(5);
  EXPECT_EQ(fw::ToUtf8(DatabaseErrorMessageOf([&] { t.EmptyTable(); })),
            "Cannot perform this operation on an open dataset");
  t.Close();
  t.EmptyTable();
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.FieldCount(), 9);
  t.Close();

  t.RenameField(u"KEYNAME", u"KEYPATH");
  t.RenameTable(u"renamed");
  EXPECT_EQ(t.GetTableName(), u"renamed");
  t.Open();
  EXPECT_NE(t.FindField(u"KEYPATH"), nullptr);
  EXPECT_EQ(t.FindField(u"KEYNAME"), nullptr);
  t.DeleteTable();
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.GetExists());
}

// The in-memory stores' switch of a rebuilt table: the successor takes the name and the old
// table goes, or, when either refuses (open by a dataset), both stay as they were; the old
// table is never gone with the successor still under its own name.
TEST_F(CrvTableTest, AnInMemorySwitchThatIsRefusedLeavesTheOldTableWholeUnderItsName) {
  struct TCase {
    const char* Name;
    bool Temporary;
    const char* Held;  // "successor", "old" or "none"
  };
  const TCase cases[] = {{"memory, successor open", false, "successor"}, {"memory, old open", false, "old"},
                         {"memory, none open", false, "none"},           {"temp, successor open", true, "successor"},
                         {"temp, old open", true, "old"},                {"temp, none open", true, "none"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto made = [&](const UnicodeString& name, int rows) -> TCrvTable& {
      TCrvTable& t = MemoryTable(rows, name, c.Temporary);
      t.Close();
      return t;
    };
    TCrvTable& old = made(u"switched", 3);
    TCrvTable& next = made(u"switched_next", 5);
    TCrvTable& held = std::string(c.Held) == "old" ? old : next;
    const bool refused = std::string(c.Held) != "none";
    if (refused) held.Open();
    if (refused)
      EXPECT_THROW(old.ReplaceTable(u"switched_next"), fw::Exception);
    else
      old.ReplaceTable(u"switched_next");
    if (refused) held.Close();
    old.Open();
    EXPECT_EQ(old.RecordCount(), refused ? 3 : 5);
    old.Close();
    EXPECT_EQ(next.GetExists(), refused);
    if (refused) next.DeleteTable();
    old.DeleteTable();
  }
}

TEST_F(CrvTableTest, PostingAnEditOfARecordAnotherCursorDeletedRaisesTheEngineError) {
  TCrvTable& t = MemoryTable(3);
  TCrvTable& other = NewTable(u"MEMORY");
  other.Open();
  t.First();
  t.Edit();
  t.FieldByName(u"NUM")->SetAsLargeInt(1);
  other.First();
  other.Delete();
  try {
    t.Post();
    ADD_FAILURE() << "no engine error";
  } catch (const ECrvEngineError& e) {
    EXPECT_EQ(e.ErrorCode, -6);
    EXPECT_EQ(e.Message(), u"Corvasta Engine Error # -6 Error updating record - record was deleted by other process");
  }
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  t.Cancel();
}

// An empty BLOB or memo reads as no bytes whichever way it is read, and a value given to
// it while editing is what it reads until the edit is cancelled.
TEST_F(CrvTableTest, EmptyBlobsReadAsNothingUntilAnEditGivesThemAValue) {
  FileDatabase();
  TCrvTable& t = NewTable(u"results");
  Define(t);
  t.CreateTable();
  t.Open();
  t.Append();
  TRow row = MakeRow(12);  // no BLOB, no note
  ASSERT_TRUE(row.Data.empty());
  ASSERT_TRUE(row.Note.empty());
  Write(t, row);
  t.Post();
  t.First();
  auto expectEmpty = [&] {
    EXPECT_TRUE(t.FieldByName(u"NOTE")->IsNull());
    EXPECT_EQ(t.FieldByName(u"NOTE")->AsWideString(), u"");
    EXPECT_TRUE(t.FieldByName(u"DATA")->GetAsBytes().empty());
    std::unique_ptr<fw::TStream> s = t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmRead);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), 0);
    char byte = 0;
    EXPECT_EQ(s->Read(&byte, 1), 0);
  };
  expectEmpty();
  EXPECT_EQ(Read(t), row);
  t.Edit();
  t.FieldByName(u"NOTE")->SetAsWideString(u"now a note");
  EXPECT_EQ(t.FieldByName(u"NOTE")->AsWideString(), u"now a note");
  t.Cancel();
  expectEmpty();
  t.Edit();
  t.FieldByName(u"NOTE")->SetAsWideString(u"kept");
  t.Post();
  EXPECT_EQ(t.FieldByName(u"NOTE")->AsWideString(), u"kept");
  t.Close();
}

// In a multi-user database a record being browsed may have been changed by another session:
// an empty memo of it reads what the other session stored meanwhile.
TEST_F(CrvTableTest, AnEmptyMemoReadsWhatAnotherSessionStoredMeanwhile) {
  TCrvSession beta(nullptr);
  beta.SetSessionName(u"Beta");
  auto b = OpenSharedByTwoSessions();
  TCrvTable& mine = NewTable(u"results");
  Define(mine);
  mine.CreateTable();
  mine.Open();
  mine.Append();
  Write(mine, MakeRow(12));
  mine.Post();
  mine.First();
  EXPECT_TRUE(mine.FieldByName(u"NOTE")->IsNull());

  TCrvTable& theirs = NewTable(u"results_b");
  theirs.SetSessionName(u"Beta");
  theirs.Open();
  theirs.First();
  theirs.Edit();
  theirs.FieldByName(u"NOTE")->SetAsWideString(u"from beta");
  theirs.Post();
  theirs.Close();

  EXPECT_EQ(mine.FieldByName(u"NOTE")->AsWideString(), u"from beta");
  // A value of the same size in the same place: still the one stored last.
  theirs.Open();
  theirs.First();
  theirs.Edit();
  theirs.FieldByName(u"NOTE")->SetAsWideString(u"from BETA");
  theirs.Post();
  theirs.Close();
  EXPECT_EQ(mine.FieldByName(u"NOTE")->AsWideString(), u"from BETA");
  mine.Close();
  tables_.clear();
  b->Close();
  database_->Close();
}

// Every new row takes the next auto-increment value, whichever session of a shared file posts
// it and whether or not a transaction is open: the counter lives in the table's header, which
// a multi-user session reads again before it inserts.
TEST_F(CrvTableTest, AutoIncrementValuesOfAMultiUserFileNeverRepeat) {
  TCrvSession beta(nullptr);
  beta.SetSessionName(u"Beta");
  auto b = OpenSharedByTwoSessions();
  TCrvTable& mine = NewTable(u"results", u"numbered");
  mine.AdvFieldDefs().Add(u"ID", adtAutoInc);
  mine.AdvFieldDefs().Add(u"N", adtInteger);
  mine.AdvIndexDefs().Add(u"PK", u"ID", {fw::TIndexOption::ixPrimary});
  mine.CreateTable();
  mine.Open();
  TCrvTable& theirs = NewTable(u"results_b", u"numbered");
  theirs.SetSessionName(u"Beta");
  theirs.Open();
  std::vector<Int32> ids;
  auto post = [&ids](TCrvTable& t, Int32 n) {
    t.Append();
    t.FieldByName(u"N")->SetAsInteger(n);
    t.Post();
    ids.push_back(t.FieldByName(u"ID")->AsInteger());
  };
  post(mine, 1);
  post(mine, 2);
  post(theirs, 3);
  post(mine, 4);
  database_->StartTransaction();
  post(mine, 5);
  post(mine, 6);
  database_->Commit();
  post(theirs, 7);
  EXPECT_EQ(ids, (std::vector<Int32>{1, 2, 3, 4, 5, 6, 7}));
  theirs.Close();
  mine.Close();
  mine.Open();
  std::vector<Int32> stored;
  for (mine.First(); !mine.Eof(); mine.Next()) stored.push_back(mine.FieldByName(u"ID")->AsInteger());
  EXPECT_EQ(stored, ids);
  mine.Close();
  tables_.clear();
  b->Close();
  database_->Close();
}

TEST_F(CrvTableTest, BlobStreamsMarkTheFieldModifiedOnlyWhenTheyChangeIt) {
  TCrvTable& t = MemoryTable(2);
  int changes = 0;
  t.FieldByName(u"DATA")->OnChange = [&](fw::TField*) { ++changes; };
  t.First();
  t.Edit();
  t.SetModified(false);
  {
    auto s = t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(s->Write("", 0), 0);
  }
  EXPECT_FALSE(t.Modified());
  EXPECT_EQ(changes, 0);
  {
    auto s = t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmReadWrite);
    s->WriteBuffer("x", 1);
  }
  EXPECT_TRUE(t.Modified());
  EXPECT_EQ(changes, 1);
  t.SetModified(false);
  {
    // Opening for writing empties the value even when nothing is written.
    auto s = t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmWrite);
  }
  EXPECT_TRUE(t.Modified());
  t.Post();
  EXPECT_TRUE(t.FieldByName(u"DATA")->IsNull());

  // A stream that outlives its record's post reads nothing and ignores writes.
  t.Edit();
  auto stale = t.CreateBlobStream(t.FieldByName(u"NOTE"), TBlobStreamMode::bmWrite);
  t.Post();
  char c;
  EXPECT_EQ(stale->Read(&c, 1), 0);
  EXPECT_EQ(stale->Write("y", 1), 0);
  stale.reset();

  // Writing needs edit or insert, and a data set that may be changed.
  ExpectCrvError([&] { t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmWrite); }, 10111,
                 u"Dataset not in edit or insert mode - Native error: 10111");
  t.SetReadOnly(true);
  ExpectCrvError([&] { t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmWrite); }, 10107,
                 u"Dataset is in read only mode - Native error: 10107");
  ExpectCrvError([&] { TCrvBLOBStream s(t.FieldByName(u"DATA"), TBlobStreamMode::bmWrite); }, 10106,
                 u"Dataset is in read only mode - Native error: 10106");
  EXPECT_NO_THROW(t.CreateBlobStream(t.FieldByName(u"DATA"), TBlobStreamMode::bmRead));
}

TEST_F(CrvTableTest, CalculatedFieldsLiveBesideTheRecordInItsBuffer) {
  TCrvTable& t = MemoryTable(4);
  t.Close();
  t.FieldDefs()->Update();
  for (Int32 i = 0; i < t.FieldDefs()->Count(); ++i) t.FieldDefs()->Items(i)->CreateField(&t);
  auto* twice = new fw::TLargeintField(&t);
  twice->SetFieldName(u"TWICE");
  twice->SetFieldKind(fw::TFieldKind::fkCalculated);
  twice->SetDataSet(&t);
  auto* label = new fw::TWideStringField(&t);
  label->SetFieldName(u"LABEL");
  label->SetSize(30);
  label->SetFieldKind(fw::TFieldKind::fkCalculated);
  label->SetDataSet(&t);
  t.OnCalcFields = [&](fw::TDataSet*) {
    const Int32 counter = t.FieldByName(u"COUNTER")->AsInteger();
    twice->SetAsLargeInt(counter * 2);
    if (counter % 2 == 0) label->SetAsWideString(u"even \u00e9 " + fw::os::AnsiToWide(std::to_string(counter)));
  };
  t.Open();
  std::vector<Int64> doubled;
  std::vector<UnicodeString> labels;
  for (t.First(); !t.Eof(); t.Next()) {
    doubled.push_back(twice->AsLargeInt());
    labels.push_back(label->IsNull() ? u"<null>" : label->AsWideString());
  }
  EXPECT_EQ(doubled, (std::vector<Int64>{2, 4, 6, 8}));
  EXPECT_EQ(labels, (std::vector<UnicodeString>{u"<null>", u"even \u00e9 2", u"<null>", u"even \u00e9 4"}));
  // An edit recalculates them.
  t.First();
  t.Edit();
  t.FieldByName(u"COUNTER")->SetAsInteger(10);
  EXPECT_EQ(twice->AsLargeInt(), 20);
  t.Cancel();
  EXPECT_EQ(twice->AsLargeInt(), 2);
}

TEST_F(CrvTableTest, EngineValuesOfTheActiveRecordForTheSqlLayer) {
  TCrvTable& t = MemoryTable(3);
  t.SetRecNoValue(2);
  EXPECT_EQ(t.FieldByName(u"COUNTER")->AsInteger(), 2);
  EXPECT_EQ(t.RecNo(), 2);
  TCrvVariant value;
  t.GetEngineFieldValue(value, 3, true);
  EXPECT_EQ(value.GetAsLargeInt(), MakeRow(2).Num);
  t.GetEngineFieldValue(value, 7, true);
  const std::string data = MakeRow(2).Data;
  ASSERT_EQ(value.DataSize(), static_cast<Int32>(data.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(value.Data()), data.size()), data);

  t.Edit();
  TCrvVariant number;
  number.SetAsLargeInt(-5);
  t.SetEngineFieldValue(number, 3, false);
  TCrvVariant blob;
  blob.SetData("raw\0bytes", 9, true, bdtBlob);
  t.SetEngineFieldValue(blob, 7, true);
  t.Post();
  t.Refresh();
  EXPECT_EQ(t.FieldByName(u"NUM")->AsLargeInt(), -5);
  EXPECT_EQ(Read(t).Data, std::string("raw\0bytes", 9));

  // A value copied into another table's record.
  TCrvTable& other = MemoryTable(1, u"other");
  other.Edit();
  t.CopyFieldValueTo(3, true, &other, 3);
  other.Post();
  EXPECT_EQ(other.FieldByName(u"NUM")->AsLargeInt(), -5);
  ExpectCrvError([&] { t.CopyFieldValueTo(3, true, nullptr, 3); }, 10503, u"Nil pointer occured - Native error: 10503");
}

TEST_F(CrvTableTest, WithoutAdvancedDefinitionsTheFrameworkDefinitionsMakeTheTable) {
  TCrvTable& t = NewTable(u"MEMORY", u"plain");
  t.FieldDefs()->Add(u"G", fw::ftGuid, 10);
  t.FieldDefs()->Add(u"N", fw::ftInteger);
  t.FieldDefs()->Add(u"S", fw::ftString, 12, true);
  t.IndexDefs()->Add(u"BYN", u"N", fw::TIndexOptions{fw::TIndexOption::ixUnique});
  t.CreateTable();
  EXPECT_EQ(t.AdvFieldDefs().Count(), 3);
  t.Open();
  EXPECT_EQ(t.FieldByName(u"G")->Size(), 38);
  EXPECT_EQ(t.FieldByName(u"S")->Size(), 12);
  EXPECT_TRUE(t.FieldByName(u"S")->Required);
  const UnicodeString guid = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
  t.Append();
  t.FieldByName(u"G")->SetAsString(guid);
  t.FieldByName(u"N")->SetAsInteger(1);
  t.FieldByName(u"S")->SetAsString(u"text");
  t.Post();
  t.Append();
  t.FieldByName(u"N")->SetAsInteger(2);
  EXPECT_EQ(DatabaseErrorMessageOf([&] { t.Post(); }), u"Field 'S' must have a value");
  t.Cancel();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName(u"G")->AsString(), guid);
  // A field list without an index of its own is refused while the table is open.
  EXPECT_EQ(DatabaseErrorMessageOf([&] { t.SetIndexFieldNames(u"S"); }), u"No index for fields 'S'");
  t.SetIndexFieldNames(u"N");
  EXPECT_EQ(t.GetIndexFieldNames(), u"N");
}

TEST_F(CrvTableTest, ANewRecordTakesTheDefaultOfItsBlobColumns) {
  TCrvTable& t = NewTable(u"MEMORY", u"defaults");
  t.AdvFieldDefs().Add(u"ID", adtInteger);
  t.AdvFieldDefs().Add(u"MEMO", adtMemo)->DefaultValue.SetData("no value yet", 12, true, bdtMemo);
  t.AdvFieldDefs().Add(u"DATA", adtBlob);
  t.CreateTable();
  t.Open();
  t.Append();
  EXPECT_EQ(t.FieldByName(u"MEMO")->AsString(), u"no value yet");
  EXPECT_TRUE(t.FieldByName(u"DATA")->IsNull());
  t.FieldByName(u"ID")->SetAsInteger(1);
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName(u"MEMO")->AsString(), u"no value yet");
}

TEST_F(CrvTableTest, ByteArraysAndSmallNumbersKeepTheirValues) {
  TCrvTable& t = NewTable(u"MEMORY", u"bytes");
  t.AdvFieldDefs().Add(u"VB", adtVarBytes, 8);
  t.AdvFieldDefs().Add(u"FB", adtBytes, 4);
  t.AdvFieldDefs().Add(u"SI", adtShortInt);
  t.AdvFieldDefs().Add(u"CA", adtCardinal);
  t.AdvFieldDefs().Add(u"OK", adtLogical);
  t.AdvFieldDefs().Add(u"D", adtDate);
  t.AdvFieldDefs().Add(u"TM", adtTime);
  t.AdvFieldDefs().Add(u"BY", adtByte);
  t.CreateTable();
  t.Open();
  const fw::TDateTime day = fw::EncodeDate(2026, 3, 29);
  const fw::TDateTime time = fw::EncodeTime(2, 30, 15, 125);
  t.Append();
  // A column narrower than the field that shows it (SHORTINT as a 16-bit field, BYTE as
  // WORD, CARDINAL as a 64-bit one) refuses a number its own type cannot hold: the record
  // never keeps the low bytes of it.
  const struct {
    const char16_t* field;
    Int64 value;
    const char16_t* range;
  } refused[] = {
      {u"SI", 200, u"-128 to 127"},        {u"SI", -129, u"-128 to 127"},
      {u"BY", 256, u"0 to 255"},           {u"CA", -1, u"0 to 4294967295"},
      {u"CA", 4294967296LL, u"0 to 4294967295"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.value);
    fw::TField* f = t.FieldByName(r.field);
    try {
      f->SetAsLargeInt(r.value);
      ADD_FAILURE() << "stored";
    } catch (const fw::EDatabaseError& e) {
      EXPECT_EQ(e.Message(), fw::IntToStr(r.value) + u" is not a valid value for field '" + r.field +
                                 u"'. The allowed range is " + r.range);
    }
    EXPECT_TRUE(f->IsNull());
  }
  t.FieldByName(u"BY")->SetAsInteger(255);
  t.FieldByName(u"VB")->SetAsBytes({1, 2, 3});
  t.FieldByName(u"FB")->SetAsBytes({9, 8, 7, 6});
  t.FieldByName(u"SI")->SetAsInteger(-100);
  t.FieldByName(u"CA")->SetAsLargeInt(4000000000LL);
  t.FieldByName(u"OK")->SetAsBoolean(true);
  t.FieldByName(u"D")->SetAsDateTime(day);
  t.FieldByName(u"TM")->SetAsDateTime(time);
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName(u"VB")->AsBytes(), (fw::TBytes{1, 2, 3}));
  EXPECT_EQ(t.FieldByName(u"FB")->AsBytes(), (fw::TBytes{9, 8, 7, 6}));
  EXPECT_EQ(t.FieldByName(u"SI")->AsInteger(), -100);
  EXPECT_EQ(t.FieldByName(u"CA")->AsLargeInt(), 4000000000LL);
  EXPECT_EQ(t.FieldByName(u"BY")->AsInteger(), 255);
  EXPECT_TRUE(t.FieldByName(u"OK")->AsBoolean());
  EXPECT_EQ(t.FieldByName(u"D")->AsDateTime(), day);
  EXPECT_EQ(ToMs(t.FieldByName(u"TM")->AsDateTime()), ToMs(time));
}

TEST_F(CrvTableTest, WholeNumbersAndDoublesKeepEveryBitAtTheirLimits) {
  struct TCase {
    Int32 integer;
    Int64 large;
    double real;
  };
  const TCase cases[] = {
      {0, 0, 0.0},
      {-1, -1, -0.0},
      {std::numeric_limits<Int32>::max(), std::numeric_limits<Int64>::max(), std::numeric_limits<double>::max()},
      {std::numeric_limits<Int32>::min(), std::numeric_limits<Int64>::min(), std::numeric_limits<double>::lowest()},
      {0x01020304, 0x0102030405060708LL, std::numeric_limits<double>::denorm_min()},
      {-0x01020304, -0x0102030405060708LL, 1.0 / 3.0},
  };
  TCrvTable& t = NewTable(u"MEMORY", u"numbers");
  t.AdvFieldDefs().Add(u"I", adtInteger);
  t.AdvFieldDefs().Add(u"L", adtLargeInt);
  t.AdvFieldDefs().Add(u"F", adtFloat);
  t.CreateTable();
  t.Open();
  auto bits = [](double v) {
    Int64 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (const TCase& c : cases) {
    t.Append();
    // A value set twice and a null in between: the record keeps the last one only.
    t.FieldByName(u"I")->SetAsInteger(~c.integer);
    t.FieldByName(u"I")->Clear();
    EXPECT_TRUE(t.FieldByName(u"I")->IsNull());
    t.FieldByName(u"I")->SetAsInteger(c.integer);
    t.FieldByName(u"L")->SetAsLargeInt(~c.large);
    t.FieldByName(u"L")->SetAsLargeInt(c.large);
    t.FieldByName(u"F")->SetAsFloat(c.real);
    EXPECT_EQ(t.FieldByName(u"L")->AsLargeInt(), c.large);
    t.Post();
  }
  t.Append();  // a row of nulls
  t.Post();
  t.Close();
  t.Open();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.large);
    ASSERT_FALSE(t.Eof());
    EXPECT_EQ(t.FieldByName(u"I")->AsInteger(), c.integer);
    EXPECT_EQ(t.FieldByName(u"L")->AsLargeInt(), c.large);
    EXPECT_EQ(bits(t.FieldByName(u"F")->AsFloat()), bits(c.real));
    t.Next();
  }
  ASSERT_FALSE(t.Eof());
  EXPECT_TRUE(t.FieldByName(u"I")->IsNull());
  EXPECT_TRUE(t.FieldByName(u"L")->IsNull());
  EXPECT_TRUE(t.FieldByName(u"F")->IsNull());
}

// ---- Refusals ----------------------------------------------------------------------------

TEST_F(CrvTableTest, TableOperationsRefuseWhatTheyCannotDo) {
  TCrvTable& t = MemoryTable(1);
  t.Close();
  t.SetName(u"ResultTable");
  TCrvTable& blank = NewTable(u"MEMORY", u"  ");
  blank.SetName(u"Blank");
  struct TCase {
    const char* What;
    std::function<void()> Action;
    const char16_t* Message;
  };
  const std::vector<TCase> databaseErrors = {
      {"create without a table name", [&] { blank.CreateTable(); }, u"Blank: Missing TableName property"},
      {"open without a table name", [&] { blank.Open(); }, u"Blank: Missing TableName property"},
      {"rename without a table name", [&] { blank.RenameTable(u"x"); }, u"Blank: Missing TableName property"},
      {"delete without a table name", [&] { blank.DeleteTable(); }, u"Blank: Missing TableName property"},
      {"open without a database name",
       [&] {
         TCrvTable& none = NewTable(u"");
         none.Open();
       },
       u"DatabaseName property is blank"},
      {"index field out of range",
       [&] {
         t.SetIndexName(u"PK");
         t.Open();
         t.IndexField(1);
       },
       u"ResultTable: Field index out of range"},
  };
  for (const TCase& c : databaseErrors) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(DatabaseErrorMessageOf(c.Action), c.Message);
  }
  t.Close();

  struct TEngineCase {
    const char* What;
    std::function<void()> Action;
    Int32 Code;
    const char16_t* Message;
  };
  const std::vector<TEngineCase> engineErrors = {
      {"index without a name", [&] { t.AddIndex(u"", u"KIND", {}); }, 20046,
       u"Invalid index name '' - Native error: 20046"},
      {"index without fields", [&] { t.AddIndex(u"X", u"", {}); }, 20047,
       u"Cannot find index field '' - Native error: 20047"},
      {"index on a closed table", [&] { t.TakeIndexFrom(t); }, 10319, u"Nil pointer occured - Native error: 10319"},
  };
  for (const TEngineCase& c : engineErrors) {
    SCOPED_TRACE(c.What);
    ExpectCrvError(c.Action, c.Code, c.Message);
  }
}

TEST_F(CrvTableTest, StructuralChangesAreRefusedInsideATransaction) {
  TCrvDatabase& db = FileDatabase();
  TCrvTable& t = NewTable(u"results");
  Define(t);
  TCrvTable& existing = NewTable(u"results", u"existing");
  Define(existing);
  existing.CreateTable();
  db.StartTransaction();
  struct TCase {
    const char* What;
    std::function<void()> Action;
    Int32 Code;
    const char16_t* Operation;
  };
  const std::vector<TCase> cases = {
      {"create", [&] { t.CreateTable(); }, 20182, u"CreateTable"},
      {"delete", [&] { existing.DeleteTable(); }, 20183, u"DeleteTable"},
      {"rename", [&] { existing.RenameTable(u"other"); }, 20181, u"RenameTable"},
      {"rename field", [&] { existing.RenameField(u"NUM", u"N"); }, 20179, u"RenameField"},
      {"add index", [&] { existing.AddIndex(u"BYKIND", u"KIND", {}); }, 20175, u"AddIndex"},
      {"delete index", [&] { existing.DeleteIndex(u"BYNUM"); }, 20177, u"DeleteIndex"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const UnicodeString message = u"Cannot perform '" + UnicodeString(c.Operation) +
                                  u"' operation on a database in transaction - Native error: " +
                                  fw::os::AnsiToWide(std::to_string(c.Code));
    ExpectCrvError(c.Action, c.Code, message.c_str());
  }
  db.Rollback();
  EXPECT_FALSE(t.GetExists());
  EXPECT_TRUE(existing.GetExists());
  existing.Open();
  EXPECT_NE(existing.FindField(u"NUM"), nullptr);
}

TEST_F(CrvTableTest, ExistsIsFalseWhenTheDatabaseCannotBeOpened) {
  auto db = std::make_unique<TCrvDatabase>(nullptr);
  db->SetDatabaseName(u"missing");
  db->SetDatabaseFileName(Dir / u"missing.crv");
  db->SilentMode = true;
  TCrvTable& t = NewTable(u"missing");
  EXPECT_FALSE(t.GetExists());
  TCrvTable& nameless = NewTable(u"");
  EXPECT_FALSE(nameless.GetExists());
}

TEST_F(CrvTableTest, InMemoryAndDatabaseNameFollowEachOther) {
  TCrvTable& t = NewTable(u"x");
  t.SetInMemory(true);
  EXPECT_EQ(t.GetDatabaseName(), u"MEMORY");
  t.SetDatabaseName(u"other");
  EXPECT_FALSE(t.GetInMemory());
  t.SetDatabaseName(u"memory");
  EXPECT_TRUE(t.GetInMemory());
  t.SetTemporaryTable(true);
  EXPECT_EQ(t.GetDatabaseName(), u"TEMP");
}

TEST_F(CrvTableTest, AnOnDemandDatabaseGoesWhenNoDataSetUsesIt) {
  TCrvSession* session = CrvDefaultSession();
  session->SetKeepConnections(false);
  TCrvTable& t = MemoryTable(1);
  t.Close();
  for (int round = 0; round < 2; ++round) {
    t.Open();
    ASSERT_NE(t.Database(), nullptr);
    EXPECT_TRUE(t.Database()->Temporary);
    EXPECT_EQ(session->FindDatabase(u"MEMORY"), t.Database());
    t.Close();
    EXPECT_EQ(t.Database(), nullptr);
    EXPECT_EQ(session->FindDatabase(u"MEMORY"), nullptr);
  }
}

TEST_F(CrvTableTest, ADetailTableFollowsItsMaster) {
  TCrvTable& master = MemoryTable(4, u"master");
  TCrvTable& detail = NewTable(u"MEMORY", u"detail");
  Define(detail);
  detail.CreateTable();
  detail.Open();
  for (int i = 1; i <= 12; ++i) {
    detail.Append();
    Write(detail, MakeRow(i));
    detail.FieldByName(u"COUNTER")->SetAsInteger(1 + i % 4);
    detail.Post();
  }
  fw::TDataSource source(nullptr);
  source.SetDataSet(&master);
  detail.SetIndexName(u"BYCOUNTER");
  detail.SetMasterFields(u"COUNTER");
  detail.SetMasterSource(&source);
  EXPECT_EQ(DatabaseErrorMessageOf([&] {
              fw::TDataSource back(nullptr);
              back.SetDataSet(&detail);
              master.SetIndexName(u"BYCOUNTER");
              master.SetMasterSource(&back);
            }),
            u"Circular datalinks are not allowed");
  master.SetIndexName(u"BYCOUNTER");
  master.First();
  master.Next();  // COUNTER 2
  EXPECT_EQ(Column(detail, u"COUNTER"), (std::vector<Int64>{2, 2, 2}));
  // A new detail record takes the master's key.
  detail.Append();
  EXPECT_EQ(detail.FieldByName(u"COUNTER")->AsInteger(), 2);
  detail.Cancel();
  detail.SetMasterSource(nullptr);
}

}  // namespace
}  // namespace crv::testing

namespace crv::testing {
namespace {

std::vector<Int64> ColumnBackward(TCrvTable& t, const char16_t* name) {
  std::vector<Int64> out;
  for (t.Last(); !t.Bof(); t.Prior()) out.push_back(t.FieldByName(name)->AsLargeInt());
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

// An index built over rows that were written in its order reads like any other index, in both
// directions, also after rows are added, changed and deleted (when the storage order no
// longer is its order).
TEST_F(CrvTableTest, AnIndexBuiltOverRowsInItsOrderReadsInItsOrderAfterChanges) {
  TCrvTable& t = MemoryTable(40);
  t.Close();
  t.AddIndex(u"BYNUMBER", u"NUM", {});
  t.SetIndexName(u"BYNUMBER");
  t.Open();
  // The model: NUM values in index order (equal keys in the order they were added).
  std::vector<Int64> expected;
  for (int i = 1; i <= 40; ++i) expected.push_back(MakeRow(i).Num);
  EXPECT_EQ(Column(t, u"NUM"), expected);
  EXPECT_EQ(ColumnBackward(t, u"NUM"), expected);
  t.First();
  t.MoveBy(10);
  EXPECT_EQ(t.FieldByName(u"NUM")->AsLargeInt(), expected[10]);
  t.MoveBy(-3);
  EXPECT_EQ(t.FieldByName(u"NUM")->AsLargeInt(), expected[7]);

  // A row with a key in the middle (equal to one there) goes after it, not to the end.
  t.Append();
  Write(t, MakeRow(15));
  t.Post();
  expected.insert(expected.begin() + 15, MakeRow(15).Num);
  EXPECT_EQ(Column(t, u"NUM"), expected);
  EXPECT_EQ(ColumnBackward(t, u"NUM"), expected);

  // A changed key moves its row; a deleted row goes.
  t.First();
  t.Edit();
  t.FieldByName(u"NUM")->SetAsLargeInt(9000000000LL);
  t.Post();
  expected.erase(expected.begin());
  expected.push_back(9000000000LL);
  EXPECT_EQ(Column(t, u"NUM"), expected);
  t.Last();
  t.Prior();
  t.Delete();
  expected.erase(expected.end() - 2);
  EXPECT_EQ(Column(t, u"NUM"), expected);
  EXPECT_EQ(ColumnBackward(t, u"NUM"), expected);
}

}  // namespace crv::testing
