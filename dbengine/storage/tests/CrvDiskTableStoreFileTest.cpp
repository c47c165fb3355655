// Records and BLOBs of a table stored in a real database file and read back after the file
// was closed and opened again.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvDiskBlobManager.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvDiskRecordManager.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/Streams.h"

namespace crv::testing::disk_table_store_file {
namespace {

using Bytes = std::vector<Byte>;
constexpr Int32 kTable = 41;

// Seeding with i makes the bytes repeatable, so the reading half can build the expected value
// again instead of keeping it. No value is empty: i = 0 counts as a fifth one and gives 2500
// bytes, i = 7 gives 7, i = 145 gives 2645.
Bytes Value(int i) {
  std::mt19937 random(static_cast<unsigned>(i));
  // Mostly small values, every fifth one spans several pages.
  Bytes b(static_cast<std::size_t>(i % 5 == 0 ? 2500 + i : i % 300));
  for (Byte& x : b) x = static_cast<Byte>(random());
  return b;
}

// Built once before closing and again after reopening. Both builds define the same two fields in
// the same order, so the stored records fit the later layout.
struct TTableStore {
  explicit TTableStore(TCrvDiskPageManager& pages) : Pages(pages) {
    for (auto type : {adtInteger, adtBlob}) {
      TCrvFieldDef* d = Fields.FieldDefs->Add();
      d->Name = type == adtInteger ? "N" : "B";
      d->SetDataType(type, 0);
    }
    Fields.CalculateMemoryOffsets();
    Records.SetRecordLayout(Fields.FieldDefs->GetMemoryRecordSize(), Fields.FieldDefs->GetDiskRecordSize(), 2);
  }
  Int32 Offset(Int32 field) const { return Fields.FieldDefs->GetItem(field)->MemoryOffset; }

  // Members are initialised in this order, and each manager takes pointers to those above it, so
  // keep the order. The page manager is only referenced and must outlive the store.
  TCrvDiskPageManager& Pages;
  TCrvBaseFieldManager Fields{nullptr};
  TCrvDiskRecordManager Records{&Pages, kTable, &Fields};
  TCrvDiskBlobManager Blobs{&Pages, &Records, &Fields};
};

TEST(CrvDiskTableStoreFile, RecordsAndBlobsSurviveReopening) {
  for (const TCrvPassword& password : {TCrvPassword{"", 0}, TCrvPassword{"secret", 1}}) {
    fw::os::testing::TempDir dir;
    const fw::UnicodeString fileName = dir / u"table.crv";
    // The metadata and header outlive the inner scope: they carry the managers' state from the
    // closed store to the reopened one.
    fw::TMemoryStream metadata;
    Byte header[16] = {};
    const int count = 150;
    {
      TCrvDiskPageManager pages;
      pages.CreateDatabase(fileName, password, 8, 1024);
      TTableStore table(pages);
      table.Records.CreatePageIndex();
      table.Blobs.CreatePageIndex();
      pages.CommitSessionPages(-2);
      for (int i = 0; i < count; ++i) {
        Bytes record(static_cast<std::size_t>(table.Fields.FieldDefs->GetMemoryRecordSize()), 0);
        // Only one byte of the integer is set, the rest stay zero, and the reading loop takes the
        // same byte back. This holds for numbers up to 255, so count must not pass 256.
        record[static_cast<std::size_t>(table.Offset(0))] = static_cast<Byte>(i);
        const Bytes value = Value(i);
        TCrvBlobInfo info;
        info.BlockCount = 1;
        info.LogicalSize = static_cast<Int64>(value.size());
        info.StoredSize = static_cast<Int64>(value.size());
        // The BLOB calls work on the record buffer first, because InsertRecord then stores that
        // same buffer.
        table.Blobs.WriteBlobData(record.data(), value.data(), info, 1);
        table.Blobs.StoreRecordBlobs(0, record.data());
        TCrvRecordID id;
        ASSERT_TRUE(table.Records.InsertRecord(0, record.data(), id));
        // Commits after i = 9, 19 and so on up to 149; the commit behind the loop covers a count
        // that is no multiple of ten.
        if (i % 10 == 9) pages.CommitSessionPages(0);
      }
      pages.CommitSessionPages(0);
      // Records first, then BLOBs: loading reads the one stream in the same order.
      table.Records.SaveToStream(metadata);
      table.Blobs.SaveToStream(metadata);
      Int32 position = 0;
      table.Records.SaveState(header, 16, position);
      pages.CloseDatabase();
    }
    TCrvDiskPageManager pages;
    bool multiUser = false, needsRepair = false, readOnly = false;
    pages.OpenDatabase(fileName, password, multiUser, false, needsRepair, readOnly);
    EXPECT_FALSE(needsRepair);
    TTableStore table(pages);
    // Writing left the stream at its end.
    metadata.SetPosition(0);
    table.Records.LoadFromStream(metadata);
    table.Blobs.LoadFromStream(metadata);
    Int32 position = 0;
    table.Records.LoadState(header, 16, position);
    ASSERT_EQ(table.Records.RecordCount, count);
    EXPECT_NO_THROW(table.Records.CheckRecordCount(0));

    Bytes record(static_cast<std::size_t>(table.Fields.FieldDefs->GetMemoryRecordSize()), 0);
    TCrvNavigationRecord nav;
    nav.Mode = grmNext;
    nav.Bof = true;
    nav.RecordBuffer = record.data();
    int seen = 0;
    // The bound on seen ends a walk that runs in circles: it stops at 151, and the count check
    // below then fails.
    for (table.Records.GetRecord(0, nav); nav.Result == grrOK && seen <= count; table.Records.GetRecord(0, nav)) {
      // The record itself names its value, so the check does not depend on the order in which
      // records come back.
      const int i = record[static_cast<std::size_t>(table.Offset(0))];
      const Byte* data = nullptr;
      TCrvBlobInfo info;
      table.Blobs.ReadBlobData(0, record.data(), data, info, 1);
      const Bytes expected = Value(i);
      EXPECT_EQ(info.StoredSize, static_cast<Int64>(expected.size())) << i;
      // Comparing reads expected.size() bytes from data, so it needs a matching size; a differing
      // one was reported just above.
      if (info.StoredSize == static_cast<Int64>(expected.size()) && data) {
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data)) << i;
      }
      table.Blobs.FreeCacheEntry(record.data(), 1, false);
      ++seen;
    }
    EXPECT_EQ(seen, count);
    // Positions from outside (bookmarks) on pages that are no record pages of the table.
    for (const Int32 pageNo : {0, 1, pages.PageCount + 5}) {
      TCrvNavigationRecord current;
      current.RecordID = {pageNo, 0};
      table.Records.GetRecord(0, current);
      EXPECT_EQ(current.Result, grrNotFound) << pageNo;
    }
    // Repair finds the same record pages again from the file alone.
    {
      // Nothing is loaded into this store, so its count of 150 can come only from the rebuild.
      TTableStore rebuilt(pages);
      rebuilt.Records.CreatePageIndex();
      pages.CommitSessionPages(-2);
      rebuilt.Records.RebuildPageIndex(0);
      pages.CommitSessionPages(0);
      EXPECT_EQ(rebuilt.Records.RecordCount, count);
      EXPECT_NO_THROW(rebuilt.Records.CheckRecordCount(0));
      rebuilt.Records.PageIndex().DropIndex(0);  // the pages stay the table's
      pages.CommitSessionPages(0);
    }
    // Emptying the table gives every record and BLOB page back to the file's free space.
    table.Blobs.FreeAllBlobs(0);
    table.Records.EmptyTable(0);
    pages.CommitSessionPages(0);
    // The walk above left nav at the end; starting again from the front shows that no record is
    // left.
    nav.Bof = true;
    table.Records.GetRecord(0, nav);
    EXPECT_EQ(nav.Result, grrEof);
    pages.CloseDatabase();
  }
}

}  // namespace
}  // namespace crv::testing::disk_table_store_file
