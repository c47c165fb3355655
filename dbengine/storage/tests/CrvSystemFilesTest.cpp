/*
 * Checks the files a database keeps about itself: the system directory that maps entry numbers to
 * start pages, the table list found through it, and the session slots that limit connections. Each
 * Open of a TTestDiskFile gives another page manager on the same database, which stands in for
 * another process. Table list changes pass through three stages: the entries in memory, the
 * session's pages after SaveList, and what other managers read after CommitSessionPages. Slots
 * need no commit, since they are byte locks that other managers see at once. Failures are checked
 * by native error number, and mostly by message too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvSystemFiles.h"
#include "dbengine/storage/tests/CrvTestDiskFile.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing {
namespace {

TEST(CrvSystemDirectory, NewDatabaseHoldsTheSessionsFileThenTheTableList) {
  TTestDiskFile disk(5);
  auto m = disk.Open();
  TCrvSystemDirectory directory(m.get());
  directory.LoadDirectory();
  ASSERT_EQ(directory.Entries().size(), 2u);
  EXPECT_EQ(directory.FindEntry(kCrvDirectoryActiveSessions), disk.SessionsFileStart);
  EXPECT_EQ(directory.FindEntry(kCrvDirectoryTableList), disk.TableListStart);
  EXPECT_EQ(directory.FindEntry(7), -1);

  TCrvInternalDBTransactedAccessFile file(m.get(), kCrvPageTypeFileSystemDirectory);
  file.Open(kCrvSystemDirectoryPageNo);
  // Each entry is five bytes: its number, then its start page as a little-endian 32-bit value. The
  // expected bytes spell out only the low byte of each page, so both start pages must be below
  // 256.
  const auto s = static_cast<Byte>(disk.SessionsFileStart), t = static_cast<Byte>(disk.TableListStart);
  EXPECT_EQ(file.ReadContent(-2, true), (std::vector<Byte>{2, s, 0, 0, 0, 1, t, 0, 0, 0}));
}

TEST(CrvSystemDirectory, RefusesAnyPageButTwo) {
  fw::os::testing::TempDir dir;
  TCrvDiskPageManager m;
  m.CreateDatabase(dir / u"x.crv", TCrvPassword{}, 8, 512);
  // With page 2 gone, the next page the directory can get is 3, which CreateDirectory has to
  // refuse. The page is only pending, so the rollback at the end drops it.
  m.ReleasePage(m.AddNewPage(-2, 1));  // takes page 2
  TCrvSystemDirectory directory(&m);
  ExpectCrvError([&] { directory.CreateDirectory(); }, 30392,
                 u"Error Creating SystemDirectory. SystemDirectoryPageNo=3. Real PageNo=2. - Native error: 30392");
  m.RollbackSessionPages(-2);
}

// An entry is a length byte, a name area up to byte 255, then four little-endian 32-bit values
// from byte 256: table id, metadata page, most-updated page and locks page. For example, id
// 0x11223344 is stored as 44 33 22 11, and a locks page of -1 as four FF bytes.
TEST(CrvTableListFile, EntryLayout) {
  TCrvTableListEntry entry;
  entry.Name = "Keys";
  entry.TableID = 0x11223344;
  entry.MetadataPage = 9;
  entry.MostUpdatedPage = 10;
  entry.LocksPage = -1;
  Byte bytes[kCrvTableListEntrySize];
  // The non-zero fill makes the zeros checked after the name meaningful: they can only be there
  // because the encoder wrote them.
  std::memset(bytes, 0xEE, sizeof bytes);
  EncodeTableListEntry(entry, bytes);
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(std::memcmp(bytes + 1, "Keys", 4), 0);
  EXPECT_EQ(bytes[5], 0);
  EXPECT_EQ(bytes[255], 0);
  const Byte tail[16] = {0x44, 0x33, 0x22, 0x11, 9, 0, 0, 0, 10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(bytes + 256, tail, 16), 0);
  const TCrvTableListEntry back = DecodeTableListEntry(bytes);
  EXPECT_EQ(back.Name, "Keys");
  EXPECT_EQ(back.TableID, 0x11223344);
  EXPECT_EQ(back.LocksPage, -1);
}

struct CrvTableList : ::testing::Test {
  TTestDiskFile disk{2};
  // Declared after disk because its initializer calls disk.Open(); members are destroyed in
  // reverse, so the manager also goes before the disk.
  std::unique_ptr<TCrvDiskPageManager> m = disk.Open();

  // GetTableNames reads the stored list itself: the test below gets new names from it after a
  // commit without calling LoadList on that object.
  std::vector<UnicodeString> Names(TCrvTableListFile& list) {
    fw::TStringList names;
    list.GetTableNames(names);
    std::vector<UnicodeString> out;
    for (int i = 0; i < names.GetCount(); ++i) out.push_back(names.Get(i));
    return out;
  }
};

TEST_F(CrvTableList, AddFindRenameDeleteAndKeepOrder) {
  TCrvTableListFile list(m.get());
  list.Open(disk.TableListStart);
  list.LoadList();
  EXPECT_TRUE(list.Entries().empty());
  // AddTable takes the pages as locks, most-updated, metadata, while FindTable returns them the
  // other way round. "Keys", added with 31, 21, 11, therefore comes back as metadata 11,
  // most-updated 21, locks 31.
  list.AddTable(1, u"Snapshots", 30, 20, 10);
  list.AddTable(2, u"Keys", 31, 21, 11);
  list.AddTable(3, u"Values", 32, 22, 12);
  // Names clash regardless of case, and the message quotes the name as the caller wrote it.
  ExpectCrvError([&] { list.AddTable(4, u"KEYS", 0, 0, 0); }, 30395,
                 u"Cannot create table. Table 'KEYS' already exists - Native error: 30395");
  list.SaveList();
  m->CommitSessionPages(-2);

  // Another process reads what was committed.
  auto other = disk.Open();
  TCrvTableListFile seen(other.get());
  seen.Open(disk.TableListStart);
  EXPECT_EQ(Names(seen), (std::vector<UnicodeString>{u"Snapshots", u"Keys", u"Values"}));
  Int32 id = 0, metadata = 0, mostUpdated = 0, locks = 0;
  seen.FindTable(u"kEyS", id, metadata, mostUpdated, locks);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(metadata, 11);
  EXPECT_EQ(mostUpdated, 21);
  EXPECT_EQ(locks, 31);

  list.RenameTable(u"keys", u"Registry keys");
  ExpectCrvError([&] { list.RenameTable(u"values", u"SNAPSHOTS"); }, 30398,
                 u"Cannot rename table. Table 'SNAPSHOTS' already exists - Native error: 30398");
  // The clash check has to pass over the entry being renamed, or a change of case would collide
  // with the entry's own old name.
  list.RenameTable(u"values", u"VALUES");  // only its case changes
  list.DeleteTable(u"Snapshots");
  // Delete, rename and find word a missing table alike, so only the native number tells which of
  // them failed.
  ExpectCrvError([&] { list.DeleteTable(u"Snapshots"); }, 30405, u"Table 'Snapshots' not exists. - Native error: 30405");
  ExpectCrvError([&] { list.RenameTable(u"Nope", u"X"); }, 30397, u"Table 'Nope' not exists. - Native error: 30397");
  ExpectCrvError([&] { list.FindTable(u"Nope", id, metadata, mostUpdated, locks); }, 30396,
                 u"Table 'Nope' not exists. - Native error: 30396");
  list.SaveList();
  EXPECT_EQ(Names(seen), (std::vector<UnicodeString>{u"Snapshots", u"Keys", u"Values"}));  // not yet committed
  m->CommitSessionPages(-2);
  EXPECT_EQ(Names(seen), (std::vector<UnicodeString>{u"Registry keys", u"VALUES"}));
  EXPECT_TRUE(seen.TableExists(u"registry KEYS"));
  EXPECT_FALSE(seen.TableExists(u"Snapshots"));
  ExpectCrvError([&] { seen.Open(disk.TableListStart); }, 30393, u"Table list file already opened. - Native error: 30393");
}

// Every change of the entries is seen by the look-ups that follow it on the same object:
// after each step every name asked for is found at the place of its entry, in any case, and
// a name no entry has any more is not.
TEST_F(CrvTableList, LookUpsFollowEveryChangeOfTheEntries) {
  TCrvTableListFile list(m.get());
  list.Open(disk.TableListStart);
  list.LoadList();
  struct TStep {
    const char* What;
    std::function<void()> Change;
    std::vector<std::pair<const char16_t*, Int32>> Found;  // name asked for, its table id (0: none)
  };
  // The changes run in the loop below, not while this table is built, and each builds on the state
  // the one before left, so the steps cannot be reordered. Deleting "Orders" moves "Customers"
  // from place 1 to 0 and "Items" from 2 to 1; a look-up still using the old places would return
  // the wrong entry or run past the end.
  const std::vector<TStep> steps = {
      {"empty", [] {}, {{u"Orders", 0}}},
      {"three added", [&] {
         list.AddTable(1, u"Orders", 0, 0, 0);
         list.AddTable(2, u"Customers", 0, 0, 0);
         list.AddTable(3, u"Items", 0, 0, 0);
       },
       {{u"ORDERS", 1}, {u"customers", 2}, {u"Items", 3}, {u"Item", 0}}},
      {"renamed", [&] { list.RenameTable(u"customers", u"Clients"); },
       {{u"Customers", 0}, {u"CLIENTS", 2}, {u"Items", 3}}},
      {"renamed back in other case", [&] { list.RenameTable(u"clients", u"CUSTOMERS"); },
       {{u"Clients", 0}, {u"customers", 2}}},
      {"first deleted", [&] { list.DeleteTable(u"orders"); },
       {{u"Orders", 0}, {u"Customers", 2}, {u"ITEMS", 3}}},
      {"added again", [&] { list.AddTable(4, u"orders", 0, 0, 0); },
       {{u"Orders", 4}, {u"Items", 3}}},
      {"saved state read back", [&] {
         list.SaveList();
         list.LoadList();
       },
       {{u"Orders", 4}, {u"Customers", 2}, {u"Items", 3}}},
      {"unsaved change, then the stored list read again", [&] {
         // This removes "Items" from memory only. LoadList must then replace both the entries and
         // whatever the look-ups rely on, so that "Items" is found again with id 3.
         list.DeleteTable(u"Items");
         EXPECT_FALSE(list.TableExists(u"Items"));
         list.LoadList();
       },
       {{u"Items", 3}, {u"Orders", 4}}},
      {"closed", [&] { list.Close(); }, {{u"Items", 0}, {u"Orders", 0}}},
      {"opened and read", [&] {
         // Nothing has been committed in this test, so the list is read back from the session's
         // own pending pages, which closing the list must leave in place.
         list.Open(disk.TableListStart);
         list.LoadList();
       },
       {{u"Items", 3}, {u"Customers", 2}}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    step.Change();
    for (const auto& [name, id] : step.Found) {
      SCOPED_TRACE(fw::ToUtf8(name));
      EXPECT_EQ(list.TableExists(name), id != 0);
      // FindTable raises an error for an unknown name, so only names expected to exist go on to
      // it.
      if (id == 0) continue;
      Int32 found = 0, metadata = 0, mostUpdated = 0, locks = 0;
      list.FindTable(name, found, metadata, mostUpdated, locks);
      EXPECT_EQ(found, id);
    }
  }
  m->RollbackSessionPages(-2);
}

TEST_F(CrvTableList, LongNamesAreCutAndPartEntriesIgnored) {
  TCrvTableListFile list(m.get());
  list.Open(disk.TableListStart);
  const UnicodeString longName(300, u'n');
  list.AddTable(1, longName, 0, 0, 0);
  EXPECT_EQ(list.Entries()[0].Name.size(), 255u);
  EXPECT_TRUE(list.TableExists(longName));  // compared as it is stored
  list.SaveList();

  // A content that ends inside a second entry: only whole entries are read.
  TCrvInternalDBTransactedAccessFile file(m.get(), kCrvPageTypeTableList);
  file.Open(disk.TableListStart);
  std::vector<Byte> content = file.ReadContent(-2, true);
  // The 100 added bytes are fewer than the 272 an entry needs at least, so they cannot form a
  // second one.
  content.resize(content.size() + 100, 0x41);
  file.WriteFile(-2, content.data(), 0, 0, static_cast<Int32>(content.size()));
  list.LoadList();
  EXPECT_EQ(list.Entries().size(), 1u);
  m->RollbackSessionPages(-2);
}

// Damages one byte per round and reads the result with a fresh manager. Either the entries load
// within the bounds or an ECrvException is raised; an exception of another type escapes the catch
// and fails the test. The disk is not reset between rounds, so the damage piles up.
TEST(CrvSystemFiles, MutatedSystemPagesGiveTheEngineErrorOrEntries) {
  TTestDiskFile disk(3);
  {
    auto m = disk.Open(false);
    TCrvTableListFile list(m.get());
    list.Open(disk.TableListStart);
    for (Int32 i = 0; i < 5; ++i) list.AddTable(i + 1, u"Table" + fw::IntToStr(i), i, i, i);  // two pages
    list.SaveList();
    m->CommitSessionPages(-2);
  }
  // The fixed seed repeats the same sequence of damage on every run, so a failing round can be
  // reproduced.
  std::mt19937 rng(4242);
  for (int round = 0; round < 150; ++round) {
    auto m = disk.Open(false);
    // About half the rounds hit the directory page, the rest the table list's start page or the
    // page after it, at offsets 8 to 57.
    const Int32 page = rng() % 2 ? kCrvSystemDirectoryPageNo : disk.TableListStart + static_cast<Int32>(rng() % 2);
    const Int32 offset = static_cast<Int32>(8 + rng() % 50);
    const Byte value = static_cast<Byte>(rng());
    m->WritePagePart(&value, page, 1, offset);
    m->CloseDatabase();
    auto reader = disk.Open(false);
    try {
      TCrvSystemDirectory directory(reader.get());
      directory.LoadDirectory();
      EXPECT_LE(directory.Entries().size(), 200u);
      TCrvTableListFile list(reader.get());
      // A damaged directory may have lost this entry, in which case FindEntry gives -1 and Open is
      // called with that.
      list.Open(directory.FindEntry(kCrvDirectoryTableList));
      list.LoadList();
      EXPECT_LE(list.Entries().size(), 20u);
    } catch (const ECrvException&) {
    }
  }
}

// ---- Session slots ------------------------------------------------------------------------

struct CrvSessionSlots : ::testing::Test {
  TTestDiskFile disk{5};
  std::unique_ptr<TCrvDiskPageManager> a = disk.Open();
  std::unique_ptr<TCrvDiskPageManager> b = disk.Open();
  // These keep raw pointers to the managers, so they are declared after them and destroyed before
  // them.
  TCrvActiveSessionsFile slotsA{a.get()}, slotsB{b.get()};
  void SetUp() override {
    slotsA.Open(disk.SessionsFileStart);
    slotsB.Open(disk.SessionsFileStart);
  }
  // Whether any slot byte is locked, as seen through a handle of its own.
  bool AnySlotTaken() {
    auto probe = disk.Open();
    TCrvInternalDBDirectAccessFile file(probe.get(), kCrvPageTypeActiveSessionList);
    file.Open(disk.SessionsFileStart);
    // The range covers the five slots the fixture's disk is created with.
    return file.IsRegionLocked(0, 5);
  }
};

TEST_F(CrvSessionSlots, LimitConnectionsAcrossProcesses) {
  EXPECT_EQ(slotsA.GetSlotCount(), 5);
  EXPECT_EQ(slotsA.ConnectSlot(), 0);
  EXPECT_EQ(slotsB.ConnectSlot(), 1);
  EXPECT_EQ(slotsA.ConnectSlot(), 2);
  EXPECT_EQ(slotsB.ConnectSlot(), 3);
  EXPECT_EQ(slotsB.ConnectSlot(), 4);
  ExpectCrvError([&] { slotsA.ConnectSlot(); }, 20094,
                 u"Cannot connect session. Maximum connections quantity exceeded or database is open in single-user "
                 u"mode - Native error: 20094");
  // ConnectSlot takes the lowest free slot whoever held it before, so slot 1, given up by B, goes
  // to A next.
  slotsB.DisconnectSlot(1);
  EXPECT_EQ(slotsA.ConnectSlot(), 1);
  // Slot 3 is held by B; a manager can only give back slots it claimed itself.
  ExpectCrvError([&] { slotsA.DisconnectSlot(3); }, 20095, u"Cannot disconnect session - Native error: 20095");
  for (Int32 s : {0, 1, 2}) slotsA.DisconnectSlot(s);
  for (Int32 s : {3, 4}) slotsB.DisconnectSlot(s);
  EXPECT_FALSE(AnySlotTaken());
}

TEST_F(CrvSessionSlots, SingleUserOpenerSeesOthersAndKeepsThemOut) {
  auto single = disk.Open(false);
  TCrvActiveSessionsFile slots(single.get());
  slots.Open(disk.SessionsFileStart);
  EXPECT_EQ(slots.ConnectSlot(), 0);  // single-user sessions need no slot

  const Int32 slot = slotsA.ConnectSlot();
  // A slot in use is an ordinary false here, not an error.
  EXPECT_FALSE(slots.TryLockAllSlots());
  slotsA.DisconnectSlot(slot);
  EXPECT_TRUE(slots.TryLockAllSlots());
  // To a multi-user opener, slots locked by a single-user session look the same as slots that are
  // all in use, hence the same error number.
  EXPECT_EQ(Raised([&] { slotsB.ConnectSlot(); }).NativeError, 20094);
  slots.UnlockAllSlots();
  EXPECT_EQ(slotsB.ConnectSlot(), 0);
  slotsB.DisconnectSlot(0);
}

TEST_F(CrvSessionSlots, ClaimWithoutTheFileLockTakesNothing) {
  TCrvInternalDBDirectAccessFile holder(b.get(), kCrvPageTypeActiveSessionList);
  holder.Open(disk.SessionsFileStart);
  ASSERT_TRUE(holder.LockFile());
  ExpectCrvError([&] { slotsA.ConnectSlot(); }, 20091, u"Cannot lock sessions file - Native error: 20091");
  // Failing to get the file lock raises an error instead of returning false, which keeps it apart
  // from the case where a slot is taken.
  EXPECT_EQ(Raised([&] { slotsA.TryLockAllSlots(); }).NativeError, 20091);
  EXPECT_TRUE(holder.UnlockFile());
  EXPECT_FALSE(AnySlotTaken());
}

// ConnectSlot claims its slot while holding the file lock. When releasing that lock fails, the
// caller gets an error and no slot number, so the slot must be given back or nobody could ever
// disconnect it.
TEST_F(CrvSessionSlots, ClaimWhoseFileLockStaysGivesItsSlotBack) {
  TFailingLockFile* layer = nullptr;
  auto c = disk.Open(true, &layer);
  TCrvActiveSessionsFile slots(c.get());
  slots.Open(disk.SessionsFileStart);
  // The failure is tied to the file position of the sessions file's first page, where the file
  // lock sits, so releasing the slot byte still works.
  const Int64 fileLock = c->GetPagePosition(disk.SessionsFileStart);
  layer->FailUnlock.insert(fileLock);
  ExpectCrvError([&] { slots.ConnectSlot(); }, 20093, u"Cannot unlock sessions file - Native error: 20093");
  layer->FailUnlock.clear();
  // The file lock is still held after the forced failure. It has to be released by hand, or the
  // later ConnectSlot through A would stop with error 20091.
  ASSERT_TRUE(c->UnlockPageByte(disk.SessionsFileStart, 0));
  EXPECT_FALSE(AnySlotTaken());
  EXPECT_EQ(slotsA.ConnectSlot(), 0);
  slotsA.DisconnectSlot(0);
}

}  // namespace
}  // namespace crv::testing
