// The rebuild of database files: a file that was not closed correctly is rebuilt when it is
// opened, and the old file is never lost, whichever of the file operations fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <set>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvRepair.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/storage/CrvDatabaseFile.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

#ifndef _WIN32
#include <csignal>

#include <sys/resource.h>

#include "framework/os/tests/RunTestChild.h"
#endif

namespace crv::testing {
namespace {

using fw::UnicodeString;
namespace os = fw::os;

void WriteText(const UnicodeString& path, const std::string& text) {
  const os::FileHandle h = os::FileCreate(path, os::kGenericRead | os::kGenericWrite, 0, os::Disposition::CreateAlways);
  ASSERT_NE(h, os::kInvalidFile);
  os::FileWrite(h, text.data(), static_cast<std::int64_t>(text.size()));
  os::FileClose(h);
}

std::string ReadText(const UnicodeString& path) {
  const os::FileHandle h = os::FileCreate(path, os::kGenericRead, os::kShareRead, os::Disposition::OpenExisting);
  if (h == os::kInvalidFile) return "<missing>";
  std::string text(static_cast<std::size_t>(os::FileGetSize(h)), '\0');
  os::FileRead(h, text.data(), static_cast<std::int64_t>(text.size()));
  os::FileClose(h);
  return text;
}

// The OS layer's file operations with chosen renames and deletes failing; put back after
// each test.
struct TFaultyFileOps {
  std::set<std::pair<UnicodeString, UnicodeString>> FailingRenames;
  std::set<UnicodeString> FailingDeletes;
  TFaultyFileOps() {
    TCrvRepairFileOps& ops = RepairFileOps();
    auto rename = ops.RenameFile;
    auto remove = ops.DeleteFile;
    ops.RenameFile = [this, rename](const UnicodeString& from, const UnicodeString& to) {
      return !FailingRenames.count({from, to}) && rename(from, to);
    };
    ops.DeleteFile = [this, remove](const UnicodeString& path) { return !FailingDeletes.count(path) && remove(path); };
  }
  ~TFaultyFileOps() { ResetRepairFileOps(); }
};

TEST(CrvRepairFiles, TheOldFileStaysUntilTheNewOneHasItsName) {
  struct Case {
    const char* name;
    bool failBackupRename, failWorkRename, failRestore, failBackupDelete;
    bool replaced;
    const char* database;  // content under the database's name afterwards
    bool workKept, backupKept;
  };
  const Case cases[] = {
      {"all goes well", false, false, false, false, true, "new", false, false},
      {"old file cannot be moved aside", true, false, false, false, false, "old", false, false},
      {"new file cannot take the name", false, true, false, false, false, "old", false, false},
      {"neither the new nor the old file can take the name", false, true, true, false, false, "<missing>", true, true},
      {"backup cannot be deleted", false, false, false, true, true, "new", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::testing::TempDir dir;
    const UnicodeString db = dir / u"a.crv";
    const UnicodeString work = RepairWorkFileName(db);
    const UnicodeString backup = RepairBackupFileName(db);
    EXPECT_EQ(work, db + u".tmp");
    WriteText(db, "old");
    WriteText(work, "new");
    TFaultyFileOps faults;
    if (c.failBackupRename) faults.FailingRenames.insert({db, backup});
    if (c.failWorkRename) faults.FailingRenames.insert({work, db});
    if (c.failRestore) faults.FailingRenames.insert({backup, db});
    if (c.failBackupDelete) faults.FailingDeletes.insert(backup);
    UnicodeString message;
    EXPECT_EQ(ReplaceDatabaseFile(db, work, message), c.replaced);
    EXPECT_EQ(ReadText(db), c.database);
    EXPECT_EQ(os::FileExists(work), c.workKept);
    EXPECT_EQ(os::FileExists(backup), c.backupKept);
    // Whatever failed, the old content is somewhere, and the user hears of every failure.
    EXPECT_TRUE(ReadText(db) == "old" || ReadText(backup) == "old" || c.replaced);
    EXPECT_EQ(message.empty(), c.replaced && !c.failBackupDelete);
    if (c.workKept) {
      EXPECT_EQ(ReadText(work), "new");
    }
  }
}

TEST(CrvRepairFiles, ABackupLeftByAnEarlierRebuildGivesWay) {
  os::testing::TempDir dir;
  const UnicodeString db = dir / u"a.crv";
  WriteText(db, "old");
  WriteText(RepairWorkFileName(db), "new");
  WriteText(RepairBackupFileName(db), "older");
  UnicodeString message;
  EXPECT_TRUE(ReplaceDatabaseFile(db, RepairWorkFileName(db), message));
  EXPECT_EQ(ReadText(db), "new");
  EXPECT_FALSE(os::FileExists(RepairBackupFileName(db)));
  EXPECT_TRUE(message.empty());
}

// ---- The rebuild through the database component -----------------------------------------

struct CrvRepair : TCrvComponentLayer {
  static constexpr int kRows = 40;
  static constexpr int kMoreRows = 1500;

  // A database with one table "Items" (ID, NAME, an index on NAME) and kRows rows.
  void MakeDatabase() {
    auto db = NewDatabase();
    db->CreateDatabase();
    db->Open();
    TCrvTable items(nullptr);
    items.SetDatabaseName(db->GetDatabaseName());
    items.SetTableName(u"Items");
    items.AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    items.AdvFieldDefs().Add(u"NAME", adtWideString, 30);
    items.AdvIndexDefs().Add(u"ByName", u"NAME");
    items.CreateTable();
    items.Open();
    for (int i = 1; i <= kRows; ++i) items.AppendRecord({i, fw::Variant(u"item " + fw::IntToStr(i))});
    items.Close();
    db->Close();
  }

  UnicodeString Path() { return Dir / u"results.crv"; }

  // Marks the file as not closed correctly (the commit state of its main header).
  void MarkNotClosedCorrectly() {
    std::string bytes = ReadText(Path());
    ASSERT_GT(bytes.size(), 42u);
    ASSERT_EQ(bytes[42], 2);
    bytes[42] = 1;
    WriteText(Path(), bytes);
  }

  // Opens Items of db (open) as items, in db's session.
  void OpenItems(TCrvDatabase& db, TCrvTable& items) {
    items.SetSessionName(db.GetSessionName());
    items.SetDatabaseName(db.GetDatabaseName());
    items.SetTableName(u"Items");
    items.Open();
  }

  std::vector<std::pair<int, UnicodeString>> Rows(TCrvDatabase& db) {
    TCrvTable items(nullptr);
    OpenItems(db, items);
    std::vector<std::pair<int, UnicodeString>> rows;
    for (items.First(); !items.Eof(); items.Next())
      rows.emplace_back(items.FieldByName(u"ID")->AsInteger(), items.FieldByName(u"NAME")->AsString());
    items.Close();
    return rows;
  }

  // MakeDatabase's rows, or its first count rows once AddItems added them.
  std::vector<std::pair<int, UnicodeString>> Expected(int count = kRows) {
    std::vector<std::pair<int, UnicodeString>> rows;
    for (int i = 1; i <= count; ++i) rows.emplace_back(i, u"item " + fw::IntToStr(i));
    return rows;
  }

  // Adds the rows after MakeDatabase's to Items, up to count, through db (open).
  void AddItems(TCrvDatabase& db, int count) { AppendItems(db, kRows + 1, count); }

  // Appends the rows from..to to Items through db (open).
  void AppendItems(TCrvDatabase& db, int from, int to) {
    TCrvTable items(nullptr);
    OpenItems(db, items);
    for (int i = from; i <= to; ++i) items.AppendRecord({i, fw::Variant(u"item " + fw::IntToStr(i))});
    items.Close();
  }
};

TEST_F(CrvRepair, AFileNotClosedCorrectlyIsRebuiltWhenOpenedAndKeepsItsData) {
  MakeDatabase();
  MarkNotClosedCorrectly();
  auto db = NewDatabase();
  bool asked = false;
  db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) {
    asked = true;
    doRepair = true;
  };
  db->Open();
  EXPECT_TRUE(asked);
  EXPECT_EQ(Rows(*db), Expected());
  db->Close();
  EXPECT_EQ(ReadText(Path())[42], 2) << "the rebuilt file is marked closed correctly";
  EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
  EXPECT_FALSE(os::FileExists(RepairBackupFileName(Path())));
  EXPECT_EQ(Ui.WaitMessages, std::vector<UnicodeString>{u"Repairing Database..."});
  EXPECT_EQ(Ui.WaitWindowsEnded, 1);
}

TEST_F(CrvRepair, AFailedRenameKeepsTheOldFileUnderItsName) {
  MakeDatabase();
  const std::string before = ReadText(Path());
  auto db = NewDatabase();
  {
    TFaultyFileOps faults;
    faults.FailingRenames.insert({RepairWorkFileName(Path()), Path()});
    const UnicodeString message = db->RepairDatabase();
    EXPECT_NE(message.find(u"Cannot rename the new database file"), UnicodeString::npos) << fw::ToUtf8(message);
  }
  EXPECT_EQ(ReadText(Path()), before);
  EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
  EXPECT_FALSE(os::FileExists(RepairBackupFileName(Path())));
  db->Open();
  EXPECT_EQ(Rows(*db), Expected());
}

TEST_F(CrvRepair, AFailedDeleteOfTheBackupLosesNothing) {
  MakeDatabase();
  auto db = NewDatabase();
  {
    TFaultyFileOps faults;
    faults.FailingDeletes.insert(RepairBackupFileName(Path()));
    const UnicodeString message = db->RepairDatabase();
    EXPECT_NE(message.find(u"Cannot delete the backup file"), UnicodeString::npos) << fw::ToUtf8(message);
  }
  EXPECT_TRUE(os::FileExists(RepairBackupFileName(Path())));
  db->Open();
  EXPECT_EQ(Rows(*db), Expected());
}

TEST_F(CrvRepair, FilesLeftByAnEarlierRebuildDoNotStopTheNextOne) {
  MakeDatabase();
  WriteText(RepairWorkFileName(Path()), "half a file");
  WriteText(RepairBackupFileName(Path()), "an older backup");
  auto db = NewDatabase();
  EXPECT_EQ(db->RepairDatabase(), u"");
  EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
  EXPECT_FALSE(os::FileExists(RepairBackupFileName(Path())));
  db->Open();
  EXPECT_EQ(Rows(*db), Expected());
}

// A rebuild whose process ended between its two renames left the old file as the backup
// and, but for an odd case, the whole new one as the work file: the next open puts one of
// them in place, the new one when it is there.
TEST_F(CrvRepair, ARebuildStoppedBetweenItsRenamesIsFinishedAtTheNextOpen) {
  for (const bool withWorkFile : {true, false}) {
    SCOPED_TRACE(withWorkFile ? "with the work file" : "without it");
    MakeDatabase();
    if (withWorkFile) {
      auto copier = NewDatabase();
      UnicodeString message;
      ASSERT_TRUE(copier->CopyDatabaseTo(RepairWorkFileName(Path()), message)) << fw::ToUtf8(message);
    }
    ASSERT_TRUE(os::RenameFile(Path(), RepairBackupFileName(Path())));
    auto db = NewDatabase();
    ASSERT_NO_THROW(db->Open());
    EXPECT_EQ(Rows(*db), Expected());
    db->Close();
    EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
    EXPECT_FALSE(os::FileExists(RepairBackupFileName(Path())));
    ASSERT_TRUE(os::DeleteFile(Path()));
  }
}

TEST_F(CrvRepair, ASilentComponentShowsNoWaitWindow) {
  MakeDatabase();
  auto db = NewDatabase();
  db->SilentMode = true;
  EXPECT_EQ(db->RepairDatabase(), u"");
  EXPECT_TRUE(Ui.WaitMessages.empty());
  db->Open();
  EXPECT_EQ(Rows(*db), Expected());
}

TEST_F(CrvRepair, ATargetThatCannotBeCreatedIsReportedAndTheSourceIsPutBack) {
  MakeDatabase();
  auto db = NewDatabase();
  const UnicodeString target = Dir / u"no such folder" + u"/copy.crv";
  int starts = 0, ends = 0;
  auto start = [&](fw::TObject*) { ++starts; };
  auto end = [&](fw::TObject*) { ++ends; };
  UnicodeString message;
  EXPECT_FALSE(db->CopyDatabase(target, message, true, u"pw", 1, 8192, 8, 500, start, nullptr, end));
  EXPECT_EQ(message.find(u"Create database error: '"), 0u) << fw::ToUtf8(message);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(ends, 1);
  try {
    db->CopyDatabase(target, message, false, u"pw", 1, 8192, 8, 500, start, nullptr, end);
    ADD_FAILURE() << "no error";
  } catch (const ECrvException& e) {
    EXPECT_EQ(e.NativeError, 30449);
  }
  EXPECT_EQ(ends, 2);
  EXPECT_FALSE(db->Exclusive);
  EXPECT_FALSE(db->SilentMode);
  EXPECT_FALSE(db->GetConnected());
  db->Open();
  EXPECT_EQ(Rows(*db), Expected());
}

TEST_F(CrvRepair, TooLittleFreeSpaceStopsBeforeAnythingIsWritten) {
  MakeDatabase();
  auto db = NewDatabase();
  RepairFileOps().GetDiskFreeSpace = [](const UnicodeString&) -> std::int64_t { return 100; };
  struct Reset {
    ~Reset() { ResetRepairFileOps(); }
  } reset;
  ExpectCrvError([&] { db->RepairDatabase(); }, 20303,
                 u"There is not enough free space on drive to perform required operation with the database file. - "
                 u"Native error: 20303");
  EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
}

TEST_F(CrvRepair, AbortKeepsTheOldFileAndRemovesTheWorkFile) {
  MakeDatabase();
  const std::string before = ReadText(Path());
  auto db = NewDatabase();
  int reports = 0;
  db->OnRepairProgress = [&](fw::TObject*, fw::Int32, bool& cont) {
    if (++reports == 2) cont = false;
  };
  const UnicodeString message = db->RepairDatabase();
  EXPECT_NE(message.find(u"Terminated by User."), UnicodeString::npos) << fw::ToUtf8(message);
  EXPECT_EQ(ReadText(Path()), before);
  EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
}

#ifndef _WIN32
// A rebuild whose new file cannot be written whole (a disk that fills while it copies) stops
// and keeps the old file, every row of it: a copy short of rows that could not be written is
// no rebuild of the file, whatever errors of the old file's rows a rebuild lets pass.
TEST_F(CrvRepair, ANewFileThatCannotBeWrittenWholeLeavesTheOldOne) {
  {
    auto db = NewDatabase();
    db->CreateDatabase();
  }
  const std::int64_t empty = static_cast<std::int64_t>(ReadText(Path()).size());
  os::DeleteFile(Path());
  MakeDatabase();
  {
    auto db = NewDatabase();
    db->Open();
    AddItems(*db, kMoreRows);
    db->Close();
  }
  const std::string before = ReadText(Path());
  ASSERT_GT(static_cast<std::int64_t>(before.size()), empty + 65536);
  // Room for the new file's start and part of its rows, in a process of its own (the limit
  // on the size of the files it writes stands for the full disk).
  const pid_t pid = fw::testing::ForkBoundChild();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t room = static_cast<rlim_t>(empty + (static_cast<std::int64_t>(before.size()) - empty) / 2);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(40);
    int code = 30;
    try {
      auto db = NewDatabase();
      const UnicodeString message = db->RepairDatabase();
      code = message.empty() ? 31 : 32;
    } catch (const std::exception&) {
      code = 33;
    }
    std::_Exit(code);
  }
  int status = 0;
  ASSERT_TRUE(fw::testing::WaitForChild(pid, status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 33) << "the rebuild did not fail (31: reported no problem, 32: reported a problem but replaced the file)";
  EXPECT_TRUE(ReadText(Path()) == before) << "the old file was replaced";
  EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
  EXPECT_FALSE(os::FileExists(RepairBackupFileName(Path())));
  auto db = NewDatabase();
  db->Open();
  EXPECT_EQ(Rows(*db).size(), static_cast<std::size_t>(kMoreRows));
}
#endif

// ---- A compaction on a full disk ----------------------------------------------------------

// The disk under the database files whose name ends with Suffix: it takes Room writes and
// size changes of theirs (over all their handles; -1: no end), then
//   - Full: refuses every later write and growth with the system's disk-full error (a
//     shrink needs no room and goes through);
//   - FailsOnce: fails the next one alone, and its retry, with a device's write error;
//   - Fails: fails every later one with that error, shrinks too.
struct TCompactionDisk {
  enum class Mode { Full, FailsOnce, Fails };
  UnicodeString Suffix;
  int Room = -1;
  Mode How = Mode::Full;
  int Done = 0;
  int Refused = 0;
  // Where each write that went through was made, and how many bytes it wrote.
  std::vector<std::pair<Int64, Int32>> Writes;

  // For the next operation, with its counts from 0.
  void Set(int room, Mode how) {
    Room = room;
    How = how;
    Done = Refused = 0;
    Writes.clear();
  }
  // The system's text of the error the disk gives.
  UnicodeString ErrorText() const {
    return os::SysErrorMessage(How == Mode::Full ? os::kErrorDiskFull : os::kErrorWriteFault);
  }
  static const char* Name(Mode how) {
    return how == Mode::Full ? "finds the disk full" : how == Mode::FailsOnce ? "fails once" : "fails for good";
  }
};
TCompactionDisk gDisk;

class TCompactionDiskFile : public TCrvDatabaseFile {
 protected:
  bool Refuse(Int64 place, bool shrink) {
    const std::size_t n = gDisk.Suffix.size();
    if (n == 0 || FileName.size() < n || FileName.compare(FileName.size() - n, n, gDisk.Suffix) != 0) return false;
    using Mode = TCompactionDisk::Mode;
    const bool retry = place == lastRefused_;
    lastRefused_ = -2;
    if (gDisk.Room < 0 || gDisk.Done < gDisk.Room || (gDisk.How == Mode::FailsOnce && gDisk.Refused > 0 && !retry) ||
        (gDisk.How == Mode::Full && shrink)) {
      ++gDisk.Done;
      return false;
    }
    ++gDisk.Refused;
    lastRefused_ = place;
    os::SetLastOsError(gDisk.How == Mode::Full ? os::kErrorDiskFull : os::kErrorWriteFault);
    return true;
  }
  Int64 OsWriteAt(os::FileHandle h, Int64 position, const void* buffer, Int32 count) override {
    if (Refuse(position, false)) return -1;
    if (gDisk.Done > static_cast<int>(gDisk.Writes.size())) {
      gDisk.Writes.resize(static_cast<std::size_t>(gDisk.Done - 1), {-1, 0});
      gDisk.Writes.emplace_back(position, count);
    }
    return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
  }
  bool OsSetSize(os::FileHandle h, Int64 size) override {
    if (Refuse(-3 - size, size < TCrvDatabaseFile::OsGetSize(h))) return false;
    return TCrvDatabaseFile::OsSetSize(h, size);
  }

 private:
  Int64 lastRefused_ = -2;
};

struct CrvCompaction : CrvRepair {
  void SetUp() override {
    CrvRepair::SetUp();
    gDisk = {};
    SetDiskDatabaseFactory([](TCrvLocalSession& session) {
      TCrvDatabaseData* data = NewDiskDatabaseData(session);
      static_cast<TCrvDiskDatabaseData*>(data)->DatabaseFileFactory = [] {
        return std::unique_ptr<TCrvDatabaseFile>(std::make_unique<TCompactionDiskFile>());
      };
      return data;
    });
  }
  void TearDown() override {
    CrvRegisterDiskEngine();
    gDisk = {};
    CrvRepair::TearDown();
  }

  static constexpr int kLooseRows = 150;

  // MakeDatabase's file with kLooseRows rows, after a table of as many rows was dropped: a
  // compaction has pages to leave out.
  std::string MakeLooseDatabase() {
    MakeDatabase();
    auto db = NewDatabase();
    db->Open();
    AddItems(*db, kLooseRows);
    TCrvTable spare(nullptr);
    spare.SetDatabaseName(db->GetDatabaseName());
    spare.SetTableName(u"Spare");
    spare.AdvFieldDefs().Add(u"TEXT", adtWideString, 200);
    spare.CreateTable();
    spare.Open();
    for (int i = 0; i < kLooseRows; ++i) spare.AppendRecord({fw::Variant(u"spare row " + fw::IntToStr(i))});
    spare.Close();
    spare.DeleteTable();
    db->Close();
    return ReadText(Path());
  }

  // The file opens without a rebuild and holds every row, and nothing of a compaction is
  // left beside it.
  void ExpectWholeDatabase() {
    EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
    EXPECT_FALSE(os::FileExists(RepairBackupFileName(Path())));
    ExpectOpensWithoutRepair(kLooseRows);
  }

  // The file opens without a rebuild (single-user or multi-user) and holds the first count
  // rows.
  void ExpectOpensWithoutRepair(int count, bool multiUser = false) {
    auto db = NewDatabase();
    db->MultiUser = multiUser;
    bool asked = false;
    db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) {
      asked = true;
      doRepair = false;
    };
    ASSERT_NO_THROW(db->Open());
    EXPECT_FALSE(asked) << "the file needs a repair";
    EXPECT_EQ(Rows(*db), Expected(count));
    db->Close();
  }

  // A database component of the file in the session named (Alpha or Beta, made here on
  // the first call), opened multi-user.
  std::unique_ptr<TCrvDatabase> OpenInSession(const char16_t* session) {
    if (!Alpha) {
      Alpha = std::make_unique<TCrvSession>(nullptr);
      Alpha->SetSessionName(u"Alpha");
      Beta = std::make_unique<TCrvSession>(nullptr);
      Beta->SetSessionName(u"Beta");
    }
    auto db = NewDatabase();
    db->SetSessionName(session);
    db->MultiUser = true;
    db->Open();
    return db;
  }
};

// A compaction (the rebuild into a new file cut to its used length) on a disk that fills at
// any write of the new file, from the first to the last (its header written at the close,
// the cut of its unused end): the compaction says so with the system's error and the
// database file stays as it was, opens without a repair and holds every row; no work or
// backup file is left. With room for every write the file is compacted.
TEST_F(CrvCompaction, ACompactionOnADiskThatFillsLeavesTheDatabaseAsItWas) {
  const std::string before = MakeLooseDatabase();
  gDisk.Suffix = RepairWorkFileName(u"");
  // The writes of a whole compaction.
  int writes = 0;
  std::vector<int> mapWrites;
  {
    WriteText(Path(), before);
    ASSERT_EQ(NewDatabase()->RepairDatabase(), u"");
    writes = gDisk.Done;
    ASSERT_GT(writes, 20);
    // The writes of the file's first page, its map of the pages in use, which goes out
    // while a new page is taken for the rows: a refusal there is the file's, not a row's.
    const Int32 pageSize = NewDatabase()->PageSize;
    std::optional<Int64> first;
    for (const auto& [position, count] : gDisk.Writes)
      if (count == pageSize && (!first || position < *first)) first = position;
    for (std::size_t k = 0; k < gDisk.Writes.size(); ++k)
      if (first && gDisk.Writes[k].first == *first) mapWrites.push_back(static_cast<int>(k));
    ASSERT_GT(mapWrites.size(), 2u);
    const std::string compacted = ReadText(Path());
    EXPECT_LT(compacted.size(), before.size());
    ExpectWholeDatabase();
  }
  // The first writes, the middle, the last ones (a full disk, then each failing alone), some
  // while the rows go in (failing alone: the next write has room), then others of the seed's.
  using Mode = TCompactionDisk::Mode;
  std::vector<std::pair<int, Mode>> points = {
      {0, Mode::Full},              {1, Mode::Full},              {writes / 2, Mode::Full},
      {writes - 1, Mode::Full},     {writes - 2, Mode::Full},     {writes - 3, Mode::Full},
      {writes - 1, Mode::FailsOnce}, {writes - 2, Mode::FailsOnce}, {writes - 3, Mode::FailsOnce}};
  for (int part = 1; part < 6; ++part) points.emplace_back(writes * part / 6, Mode::FailsOnce);
  for (std::size_t k = 1; k < mapWrites.size(); ++k) points.emplace_back(mapWrites[k], Mode::FailsOnce);
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int failed = 0;
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(3), static_cast<int>(points.size()), 2 * writes);
  while (rounds.Next()) {
    const std::size_t round = static_cast<std::size_t>(rounds.Round());
    const int room = round < points.size() ? points[round].first : static_cast<int>(random() % writes);
    const Mode mode = round < points.size() ? points[round].second : static_cast<Mode>(random() % 3);
    SCOPED_TRACE("write " + std::to_string(room + 1) + " of " + std::to_string(writes) + " " +
                 TCompactionDisk::Name(mode));
    WriteText(Path(), before);
    gDisk.Set(room, mode);
    UnicodeString message;
    bool thrown = false;
    {
      auto db = NewDatabase();
      try {
        message = db->RepairDatabase();
      } catch (const std::exception& e) {
        thrown = true;
        message = fw::ExceptionMessage(e);
      }
    }
    gDisk.Room = -1;
    if (gDisk.Refused == 0) {
      // The disk had room for all but the cut of the new file's end, which needs none.
      EXPECT_EQ(message, u"") << (thrown ? "thrown: " : "told: ") << fw::ToUtf8(message);
    } else {
      // Every write of the new file counts: one that failed fails the compaction.
      EXPECT_FALSE(message.empty()) << "a compaction whose write failed reported success";
      if (!message.empty()) ++failed;
      EXPECT_NE(message.find(gDisk.ErrorText()), UnicodeString::npos)
          << (thrown ? "thrown: " : "told: ") << fw::ToUtf8(message);
      EXPECT_TRUE(ReadText(Path()) == before) << "the database file changed";
    }
    ExpectWholeDatabase();
    if (HasFailure()) break;
  }
  EXPECT_GT(failed, 0);
  std::printf("%d compactions of %d writes, %d failed\n", rounds.Rounds(), writes, failed);
}

// The cut of a file's unused end in place (its header first, then the size) whose write
// fails at either step, once or for good: the cut says so with the system's error, and the
// file opens without a repair with every row; a cut made again once the disk is well
// leaves the file at the size of a whole cut.
TEST_F(CrvCompaction, ACutOfTheUnusedEndThatFailsLeavesTheDatabaseWhole) {
  const std::string before = MakeLooseDatabase();
  gDisk.Suffix = Path();
  NewDatabase()->TruncateDatabase();
  const int writes = gDisk.Done;
  const std::size_t cut = ReadText(Path()).size();
  ASSERT_GE(writes, 2);
  ASSERT_LT(cut, before.size());
  ExpectWholeDatabase();
  using Mode = TCompactionDisk::Mode;
  for (int room = 0; room < writes; ++room)
    for (const Mode how : {Mode::FailsOnce, Mode::Fails}) {
      SCOPED_TRACE("write " + std::to_string(room + 1) + " of " + std::to_string(writes) + " " +
                   TCompactionDisk::Name(how));
      WriteText(Path(), before);
      gDisk.Set(room, how);
      try {
        NewDatabase()->TruncateDatabase();
        ADD_FAILURE() << "the cut reported success";
      } catch (const ECrvException& e) {
        EXPECT_NE(e.Message().find(gDisk.ErrorText()), UnicodeString::npos) << fw::ToUtf8(e.Message());
      }
      gDisk.Set(-1, how);
      ExpectWholeDatabase();
      NewDatabase()->TruncateDatabase();
      EXPECT_EQ(ReadText(Path()).size(), cut);
      ExpectWholeDatabase();
    }
}

// Rows added one by one on a disk that fills or fails at any of the first writes: the post
// says so with the system's error (never a refused record), and once the disk is well the
// file opens without a repair with the rows whose change finished, and takes the next row.
TEST_F(CrvCompaction, RowsAddedOnADiskThatFillsFailWithItsErrorAndLeaveTheFileWhole) {
  const std::string before = MakeLooseDatabase();
  gDisk.Suffix = Path();
  constexpr int kAdded = 40;
  using Mode = TCompactionDisk::Mode;
  for (const Mode how : {Mode::Full, Mode::FailsOnce, Mode::Fails})
    for (const int room : {0, 1, 2, 5}) {
      SCOPED_TRACE("write " + std::to_string(room + 1) + " " + TCompactionDisk::Name(how));
      WriteText(Path(), before);
      int added = 0;
      {
        auto db = NewDatabase();
        db->Open();
        TCrvTable items(nullptr);
        items.SetDatabaseName(db->GetDatabaseName());
        items.SetTableName(u"Items");
        items.Open();
        gDisk.Set(room, how);
        UnicodeString message;
        try {
          for (int i = kLooseRows + 1; i <= kLooseRows + kAdded; ++i) {
            items.AppendRecord({i, fw::Variant(u"item " + fw::IntToStr(i))});
            ++added;
          }
        } catch (const std::exception& e) {
          message = fw::ExceptionMessage(e);
        }
        ASSERT_FALSE(message.empty()) << "every row went in on a failing disk";
        EXPECT_NE(message.find(gDisk.ErrorText()), UnicodeString::npos) << fw::ToUtf8(message);
        if (items.State() != fw::TDataSetState::dsBrowse) items.Cancel();
        items.Close();
        gDisk.Set(-1, how);
        db->Close();
      }
      auto db = NewDatabase();
      bool asked = false;
      db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) {
        asked = true;
        doRepair = false;
      };
      ASSERT_NO_THROW(db->Open());
      EXPECT_FALSE(asked) << "the file needs a repair";
      EXPECT_EQ(Rows(*db), Expected(kLooseRows + added));
      {
        TCrvTable items(nullptr);
        items.SetDatabaseName(db->GetDatabaseName());
        items.SetTableName(u"Items");
        items.Open();
        const int next = kLooseRows + added + 1;
        EXPECT_NO_THROW(items.AppendRecord({next, fw::Variant(u"item " + fw::IntToStr(next))}));
        items.Close();
      }
      EXPECT_EQ(Rows(*db), Expected(kLooseRows + added + 1));
      db->Close();
      if (HasFailure()) return;
    }
}

// A transaction's rows whose commit meets a disk that fills or fails at one of its first
// writes, after some pages went out in place: the commit says so with the system's error,
// and a rollback goes through on the disk as it is (full, or failing for good: a rollback
// needs no room) and leaves the rows before the transaction; once the disk is well a new
// transaction commits, and the file opens without a repair with those rows.
TEST_F(CrvCompaction, ARollbackAfterACommitGivenUpOnAFailingDiskKeepsTheRowsBefore) {
  const std::string before = MakeLooseDatabase();
  gDisk.Suffix = Path();
  constexpr int kAdded = 40;
  using Mode = TCompactionDisk::Mode;
  // Adds the rows in a transaction and commits them on a disk set to (room, how); the
  // message of the commit's failure ("" when it went through). The database stays open.
  bool multiUser = false;
  auto commit = [&](TCrvDatabase& db, TCrvTable& items, int room, Mode how) {
    db.MultiUser = multiUser;
    db.Open();
    items.SetDatabaseName(db.GetDatabaseName());
    items.SetTableName(u"Items");
    items.Open();
    db.StartTransaction();
    for (int i = kLooseRows + 1; i <= kLooseRows + kAdded; ++i)
      items.AppendRecord({i, fw::Variant(u"item " + fw::IntToStr(i))});
    gDisk.Set(room, how);
    UnicodeString message;
    try {
      db.Commit();
    } catch (const std::exception& e) {
      message = fw::ExceptionMessage(e);
    }
    return message;
  };
  for (const bool multi : {false, true}) {
    multiUser = multi;
    // The writes of the whole commit.
    int writes = 0;
    {
      WriteText(Path(), before);
      auto db = NewDatabase();
      TCrvTable items(nullptr);
      ASSERT_EQ(commit(*db, items, -1, Mode::Full), u"");
      writes = gDisk.Done;
      ASSERT_GE(writes, 4);
      items.Close();
      db->Close();
    }
    for (const Mode how : {Mode::Full, Mode::FailsOnce, Mode::Fails})
      for (const int room : std::set<int>{0, 1, 2, writes / 2, writes - 2, writes - 1}) {
        SCOPED_TRACE(std::string(multi ? "multi-user, " : "single-user, ") + "write " + std::to_string(room + 1) +
                     " of " + std::to_string(writes) + " " + TCompactionDisk::Name(how));
        WriteText(Path(), before);
        {
          auto db = NewDatabase();
          TCrvTable items(nullptr);
          const UnicodeString message = commit(*db, items, room, how);
          ASSERT_FALSE(message.empty()) << "the commit went through on a failing disk";
          EXPECT_NE(message.find(gDisk.ErrorText()), UnicodeString::npos) << fw::ToUtf8(message);
          EXPECT_NO_THROW(db->Rollback());
          EXPECT_EQ(Rows(*db), Expected(kLooseRows));
          gDisk.Set(-1, how);
          EXPECT_EQ(Rows(*db), Expected(kLooseRows));
          db->StartTransaction();
          const int next = kLooseRows + 1;
          EXPECT_NO_THROW(items.AppendRecord({next, fw::Variant(u"item " + fw::IntToStr(next))}));
          EXPECT_NO_THROW(db->Commit());
          EXPECT_EQ(Rows(*db), Expected(next));
          items.Close();
          db->Close();
        }
        ExpectOpensWithoutRepair(kLooseRows + 1, multi);
        if (HasFailure()) return;
      }
  }
}

// A table dropped (its own commit) on a disk that fails for good after some of the drop's
// pages went out: the drop fails with the disk's error, the table is still there with its
// rows while the disk stays failing, in one-user and multi-user mode (the table's own
// internal files, read page part by page part, included); the database then closes on the
// failing disk, and the next open with a well disk holds the table whole without a repair.
TEST_F(CrvCompaction, ADropGivenUpOnAFailingDiskLeavesTheTableReadable) {
  const std::string before = MakeLooseDatabase();
  gDisk.Suffix = Path();
  using Mode = TCompactionDisk::Mode;
  auto drop = [&](TCrvDatabase& db) {
    TCrvTable items(nullptr);
    items.SetDatabaseName(db.GetDatabaseName());
    items.SetTableName(u"Items");
    UnicodeString message;
    try {
      items.DeleteTable();
    } catch (const std::exception& e) {
      message = fw::ExceptionMessage(e);
    }
    return message;
  };
  for (const bool multi : {false, true}) {
    int writes = 0;
    {
      WriteText(Path(), before);
      auto db = NewDatabase();
      db->MultiUser = multi;
      db->Open();
      gDisk.Set(-1, Mode::Full);
      ASSERT_EQ(drop(*db), u"");
      writes = gDisk.Done;
      db->Close();
    }
    ASSERT_GE(writes, 3);
    for (const int room : std::set<int>{1, 2, writes / 2, writes - 1}) {
      SCOPED_TRACE(std::string(multi ? "multi-user, " : "single-user, ") + "write " + std::to_string(room + 1) +
                   " of " + std::to_string(writes));
      WriteText(Path(), before);
      {
        auto db = NewDatabase();
        db->MultiUser = multi;
        db->Open();
        gDisk.Set(room, Mode::Fails);
        const UnicodeString message = drop(*db);
        EXPECT_FALSE(message.empty()) << "the drop went through on a failing disk";
        std::vector<std::pair<int, UnicodeString>> rows;
        EXPECT_NO_THROW(rows = Rows(*db));
        EXPECT_EQ(rows, Expected(kLooseRows));
        try {
          db->Close();
        } catch (...) {
        }
      }
      gDisk.Set(-1, Mode::Full);
      ExpectOpensWithoutRepair(kLooseRows, multi);
      if (HasFailure()) return;
    }
  }
}

// A commit given up in one session of a file shared multi-user, on a disk that fails for
// good after some of its pages went out: another session's database (its own handle on
// the file, as another process has) reads the rows before the transaction or fails with an
// error, never the half-written commit's, while the disk stays failing; once the disk is
// well both read those rows, a new commit of either is seen by the other, and the file
// opens without a repair.
TEST_F(CrvCompaction, AnotherSessionNeverReadsACommitGivenUpOnAFailingDisk) {
  const std::string before = MakeLooseDatabase();
  gDisk.Suffix = Path();
  constexpr int kAdded = 40;
  using Mode = TCompactionDisk::Mode;
  int writes = 0;
  {
    WriteText(Path(), before);
    auto a = OpenInSession(u"Alpha");
    a->StartTransaction();
    AppendItems(*a, kLooseRows + 1, kLooseRows + kAdded);
    gDisk.Set(-1, Mode::Full);
    a->Commit();
    writes = gDisk.Done;
    a->Close();
  }
  ASSERT_GE(writes, 4);
  for (const int room : std::set<int>{1, 2, writes / 2, writes - 2, writes - 1}) {
    SCOPED_TRACE("write " + std::to_string(room + 1) + " of " + std::to_string(writes));
    WriteText(Path(), before);
    {
      auto a = OpenInSession(u"Alpha");
      // Beta has read nothing of the table yet: what it reads next comes from the file.
      auto b = OpenInSession(u"Beta");
      a->StartTransaction();
      AppendItems(*a, kLooseRows + 1, kLooseRows + kAdded);
      gDisk.Set(room, Mode::Fails);
      EXPECT_ANY_THROW(a->Commit());
      EXPECT_NO_THROW(a->Rollback());
      // Beta first, then Alpha: either may meet the file while the journal cannot go back.
      for (TCrvDatabase* db : {b.get(), a.get()}) {
        std::vector<std::pair<int, UnicodeString>> found = Expected(kLooseRows);
        try {
          found = Rows(*db);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(found, Expected(kLooseRows)) << fw::ToUtf8(db->GetSessionName());
      }
      gDisk.Set(-1, Mode::Full);
      EXPECT_EQ(Rows(*b), Expected(kLooseRows));
      EXPECT_EQ(Rows(*a), Expected(kLooseRows));
      EXPECT_NO_THROW(AppendItems(*b, kLooseRows + 1, kLooseRows + 1));
      EXPECT_EQ(Rows(*a), Expected(kLooseRows + 1));
      EXPECT_NO_THROW(AppendItems(*a, kLooseRows + 2, kLooseRows + 2));
      EXPECT_EQ(Rows(*b), Expected(kLooseRows + 2));
      b->Close();
      a->Close();
    }
    ExpectOpensWithoutRepair(kLooseRows + 2);
    if (HasFailure()) return;
  }
}

// The journal a session keeps for reads after its commit was given up stands only for that
// commit: once another session set the file back and committed, and then gave up a commit of
// its own on the failing disk, the first session reads the other's finished rows (or fails
// with an error), never its old page images laid over the newer file.
TEST_F(CrvCompaction, AKeptJournalNeverStandsInForAnotherSessionsCommitGivenUp) {
  const std::string before = MakeLooseDatabase();
  gDisk.Suffix = Path();
  using Mode = TCompactionDisk::Mode;
  // Adds rows from..to in one transaction; false when its commit failed (rolled back).
  auto add = [&](TCrvDatabase& db, int from, int to) {
    db.StartTransaction();
    AppendItems(db, from, to);
    try {
      db.Commit();
      return true;
    } catch (const std::exception&) {
      db.Rollback();
      return false;
    }
  };
  WriteText(Path(), before);
  auto a = OpenInSession(u"Alpha");
  auto b = OpenInSession(u"Beta");
  EXPECT_EQ(Rows(*a), Expected(kLooseRows));
  gDisk.Set(3, Mode::Fails);
  ASSERT_FALSE(add(*a, kLooseRows + 1, kLooseRows + 40));
  gDisk.Set(-1, Mode::Full);
  ASSERT_TRUE(add(*b, kLooseRows + 1, kLooseRows + 1));
  EXPECT_EQ(Rows(*b), Expected(kLooseRows + 1));
  gDisk.Set(3, Mode::Fails);
  ASSERT_FALSE(add(*b, kLooseRows + 2, kLooseRows + 40));
  std::vector<std::pair<int, UnicodeString>> found = Expected(kLooseRows + 1);
  try {
    found = Rows(*a);
  } catch (const std::exception&) {
  }
  EXPECT_EQ(found, Expected(kLooseRows + 1));
  gDisk.Set(-1, Mode::Full);
  EXPECT_EQ(Rows(*a), Expected(kLooseRows + 1));
  EXPECT_EQ(Rows(*b), Expected(kLooseRows + 1));
}

// A file not closed correctly is rebuilt when it is opened. On a disk that fills during that
// rebuild the open fails, or, where not even the new file could be made, tells the user so
// and opens the file as it is; either way the file stays as it was, still marked for a
// rebuild, and the next open with room rebuilds it with every row.
TEST_F(CrvCompaction, ARebuildAtOpenOnADiskThatFillsLeavesTheFileForTheNextOpen) {
  MakeLooseDatabase();
  MarkNotClosedCorrectly();
  const std::string before = ReadText(Path());
  gDisk.Suffix = RepairWorkFileName(u"");
  using Mode = TCompactionDisk::Mode;
  auto open = [&](int room, Mode how) {
    gDisk.Set(room, how);
    auto db = NewDatabase();
    int asked = 0;
    db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) {
      ++asked;
      doRepair = true;
    };
    std::string error;
    try {
      db->Open();
      db->Close();
    } catch (const ECrvException& e) {
      error = std::to_string(e.NativeError);
    }
    gDisk.Room = -1;
    EXPECT_EQ(asked, 1);
    return error;
  };
  // The writes of a whole rebuild.
  EXPECT_EQ(open(-1, Mode::Full), "");
  const int writes = gDisk.Done;
  ASSERT_GT(writes, 20);
  const std::pair<int, Mode> points[] = {
      {0, Mode::Full}, {writes / 2, Mode::Full}, {writes - 2, Mode::Full}, {writes - 1, Mode::FailsOnce}};
  for (const auto& [room, how] : points) {
    SCOPED_TRACE("write " + std::to_string(room + 1) + " of " + std::to_string(writes) + " " +
                 TCompactionDisk::Name(how));
    WriteText(Path(), before);
    const std::size_t told = Ui.Messages.size();
    const std::string error = open(room, how);
    // The new file could not be made: the user is told why, and the file opens as it is.
    if (room == 0) {
      EXPECT_EQ(error, "");
      ASSERT_EQ(Ui.Messages.size(), told + 1);
      EXPECT_NE(Ui.Messages.back().Text.find(gDisk.ErrorText()), UnicodeString::npos);
    } else {
      EXPECT_EQ(error, "20238");
    }
    EXPECT_TRUE(ReadText(Path()) == before) << "the database file changed";
    EXPECT_FALSE(os::FileExists(RepairWorkFileName(Path())));
    EXPECT_FALSE(os::FileExists(RepairBackupFileName(Path())));
  }
  EXPECT_EQ(open(-1, Mode::Full), "");
  ExpectWholeDatabase();
}

TEST_F(CrvRepair, CopyDatabaseToWritesACompleteCopyWithTheFilesSettings) {
  MakeDatabase();
  auto db = NewDatabase();
  // Opening takes the file's own settings into the component; the copy is made with them.
  db->PageSize = 4096;
  db->CipherID = 0;
  UnicodeString message;
  ASSERT_TRUE(db->CopyDatabaseTo(Dir / u"copy.crv", message)) << fw::ToUtf8(message);
  EXPECT_TRUE(message.empty());
  TCrvDatabase copy(nullptr);
  copy.SetDatabaseName(u"copy_db");
  copy.SetDatabaseFileName(Dir / u"copy.crv");
  copy.Password = u"pw";
  copy.Open();
  EXPECT_EQ(copy.PageSize, 8192);
  EXPECT_EQ(copy.CipherID, 1);
  EXPECT_EQ(Rows(copy), Expected());
}

}  // namespace
}  // namespace crv::testing
