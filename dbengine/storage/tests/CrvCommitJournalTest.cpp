// The commit journal beside a database file: a journal is played back only onto the file
// and the commit it was made for, a commit that cannot make its journal is refused with
// the file untouched, readers already connected never see the pages of a writer that died
// inside its commit, a table state kept from an earlier open gives back the read lock it
// takes when it is used again, and an open beside a commit never reads a page that the
// commit has half written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDatabaseFile.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/tests/CrvFaultFile.h"
#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/SysUtils.h"

// After the engine's headers: it brings the platform's process functions.
#include "framework/os/tests/RunTestChild.h"

namespace crv::testing::journal {
namespace {

namespace os = fw::os;

// The writers that die inside their commit: the variable that hands a child its work, and
// its exit codes (done: its commit had fewer writes than the kill waited for).
constexpr char kWriterVariable[] = "ALTROVO_JOURNAL_WRITER";
constexpr int kWriterDone = 10;
constexpr int kWriterKilled = 66;
// Their rounds: as many as fit in the time (from the test's start), at least the floor, at
// most the most. Every writer is a process started anew, slow under an emulator.
constexpr int kDeadRoundsFloor = 4;
constexpr int kDeadRoundsMost = 200;
constexpr auto kDeadRoundsTime = std::chrono::seconds(3);

// The engine's databases for the length of a test.
struct TEngine {
  TEngine() { CrvInitEngineDatabases(); }
  ~TEngine() { CrvFreeEngineDatabases(); }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;
};

// A session on the file: multi-user under the name given, else single-user.
std::unique_ptr<TCrvLocalSession> NewSession(const UnicodeString& path, const char16_t* name,
                                             bool encrypted = true) {
  auto s = std::make_unique<TCrvLocalSession>();
  s->DatabaseName = u"Journal";
  s->DatabaseFileName = path;
  if (encrypted) {
    s->Password.Password = "journal secret";
    s->Password.CipherID = 1;
  }
  s->PageSize = 4096;
  s->PagesPerExtent = 8;
  if (name) {
    s->MultiUser = true;
    s->SessionName = name;
  }
  return s;
}

// Connects the session with its database file made as a File (file is set to it); the
// session's database data, or null (and nothing connected) when it is not a disk file's.
template <class File>
TCrvDiskDatabaseData* ConnectWithFile(TCrvLocalSession& session, File*& file) {
  auto* data = dynamic_cast<TCrvDiskDatabaseData*>(session.FindOrCreateDatabaseData());
  if (!data) return nullptr;
  data->DatabaseFileFactory = [&file] {
    auto made = std::make_unique<File>();
    file = made.get();
    return made;
  };
  session.SetConnected(true);
  return data;
}

// The same for a session that writes the file alone, as the only one connected to it.
template <class File>
void ConnectAloneWithFile(TCrvLocalSession& session, File*& file) {
  auto* data = ConnectWithFile(session, file);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(data->SoleWriter());
}

// A new database file with one table "Rows" of two integers, ID (the key) and DATA.
void CreateRows(const UnicodeString& path, bool encrypted = true) {
  auto creator = NewSession(path, nullptr, encrypted);
  creator->MaxConnections = 6;
  creator->CreateDatabase();
  auto session = NewSession(path, u"Creator", encrypted);
  session->SetConnected(true);
  TCrvFieldDefs fields;
  TCrvFieldDef* id = fields.Add();
  id->Name = "ID";
  id->SetDataType(adtInteger, 0);
  TCrvFieldDef* data = fields.Add();
  data->Name = "DATA";
  data->SetDataType(adtInteger, 0);
  TCrvIndexDefs indexes;
  AddPrimaryKey(indexes, u"ID");
  TCrvLocalCursor maker(session.get());
  maker.TableName = u"Rows";
  maker.CreateTable(&fields, &indexes, nullptr);
  session->SetConnected(false);
}

// A cursor on the table of rows with a record buffer of its own.
struct TRows {
  TCrvLocalCursor Cursor;
  Byte* Buffer = nullptr;
  TRows(TCrvLocalSession& session, bool repair = false) : Cursor(&session) {
    Cursor.TableName = u"Rows";
    Cursor.RepairOnOpen = repair;
    Cursor.OpenTable(nullptr, nullptr, nullptr);
    Buffer = Cursor.AllocRecordBuffer();
    Cursor.CurrentRecord = Buffer;
  }
  ~TRows() {
    Cursor.CloseTable();
    MemoryManager.FreeAndNil(Buffer);
  }
  TRows(const TRows&) = delete;
  TRows& operator=(const TRows&) = delete;
  // Posts a row; the cursor's result (0 when posted).
  int Insert(long long id) {
    Cursor.InitRecordBuffer(Buffer, true);
    TCrvVariant v;
    v.SetAsLargeInt(id);
    Cursor.SetFieldValue(v, 0, nullptr, true);
    v.SetAsLargeInt(id * 7);
    Cursor.SetFieldValue(v, 1, nullptr, true);
    Cursor.PostRecord(true);
    return Cursor.LastResult;
  }
  // Every row's id, in key order; -1 for a row whose DATA is not its own.
  std::vector<long long> Ids() {
    std::vector<long long> ids;
    Cursor.SetToBegin();
    while (Cursor.GetRecord(grmNext) == grrOK) {
      TCrvVariant id, data;
      Cursor.GetFieldValue(id, 0, true);
      Cursor.GetFieldValue(data, 1, true);
      ids.push_back(data.GetAsLargeInt() == id.GetAsLargeInt() * 7 ? id.GetAsLargeInt() : -1);
    }
    return ids;
  }
};

std::vector<long long> Upto(long long n) {
  std::vector<long long> ids;
  for (long long i = 1; i <= n; ++i) ids.push_back(i);
  return ids;
}

std::vector<Byte> FileBytes(const UnicodeString& path) {
  std::vector<Byte> bytes;
  const os::FileHandle h =
      os::FileCreate(path, os::kGenericRead, os::kShareRead | os::kShareWrite | os::kShareDelete,
                     os::Disposition::OpenExisting);
  if (h == os::kInvalidFile) return bytes;
  bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(os::FileGetSize(h), 0)));
  if (!bytes.empty() &&
      os::FileReadAt(h, 0, bytes.data(), static_cast<std::int64_t>(bytes.size())) !=
          static_cast<std::int64_t>(bytes.size()))
    bytes.clear();
  os::FileClose(h);
  return bytes;
}

void WriteBytes(const UnicodeString& path, const std::vector<Byte>& bytes) {
  const os::FileHandle h = os::FileCreate(path, os::kGenericWrite, 0, os::Disposition::CreateAlways);
  ASSERT_NE(h, os::kInvalidFile);
  ASSERT_EQ(os::FileWriteAt(h, 0, bytes.data(), static_cast<std::int64_t>(bytes.size())),
            static_cast<std::int64_t>(bytes.size()));
  os::FileClose(h);
}

// The main header's commit counter and state (1 inside or after a commit cut short).
std::pair<Int32, int> CommitMark(const std::vector<Byte>& file) {
  if (file.size() < 43) return {-1, -1};
  const Int32 counter =
      static_cast<Int32>(file[38] | file[39] << 8 | file[40] << 16 | static_cast<unsigned>(file[41]) << 24);
  return {counter, file[42]};
}

UnicodeString JournalOf(const UnicodeString& path) { return path + u"-journal"; }

// A file that, at its given write once armed, first keeps a copy of the database file and
// of its journal as they are: the state a writer killed at that moment leaves behind.
class TSnapshotFile : public TCrvDatabaseFile {
 public:
  int SnapshotAt = 0;  // the write of the armed stretch (1 the first); 0 none
  UnicodeString Into;  // the copy's database file name; the journal's beside it
  bool Taken = false;

 protected:
  Int64 OsWriteAt(fw::os::FileHandle h, Int64 position, const void* buffer, Int32 count) override {
    if (SnapshotAt > 0 && --SnapshotAt == 0) {
      WriteBytes(Into, FileBytes(FileName));
      WriteBytes(JournalOf(Into), FileBytes(JournalOf(FileName)));
      Taken = true;
    }
    return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
  }
};

// Commits batches of ten rows to a new file; before the commits named, the state that a
// writer killed at the commit's third write would leave is kept in the files given; after
// the commits named in kept, the journal the finished commit leaves is kept beside the
// names given (as a copy of the folder that takes the journal first would keep it).
void WriteWithCuts(const UnicodeString& path, int batches, const std::vector<std::pair<int, UnicodeString>>& cuts,
                   const std::vector<std::pair<int, UnicodeString>>& kept = {}) {
  CreateRows(path);
  auto session = NewSession(path, u"Writer");
  TSnapshotFile* file = nullptr;
  ASSERT_NE(ConnectWithFile(*session, file), nullptr);
  ASSERT_NE(file, nullptr);
  {
    TRows rows(*session);
    long long next = 1;
    for (int batch = 1; batch <= batches; ++batch) {
      session->StartTransaction();
      for (int i = 0; i < 10; ++i) ASSERT_EQ(rows.Insert(next++), 0);
      for (const auto& [at, into] : cuts)
        if (at == batch) {
          file->SnapshotAt = 3;
          file->Into = into;
          file->Taken = false;
        }
      session->Commit(false);
      if (!file->Into.empty()) {
        ASSERT_TRUE(file->Taken) << batch;
        file->Into.clear();
      }
      for (const auto& [at, into] : kept)
        if (at == batch) WriteBytes(JournalOf(into), FileBytes(JournalOf(path)));
    }
  }
  session->SetConnected(false);
}

// A file cut inside a commit, with its own journal, with the journal of an earlier cut of
// the same file, with that of the finished commit just before the cut one, or with that of
// another file cut at the same point of an equal history: only its own journal is played
// back (the last whole commit comes back); any other is left out and the file is told to
// need repair, its pages untouched (the rows of the commit before stay).
TEST(CrvCommitJournal, OnlyTheJournalOfTheCutCommitIsPlayedBack) {
  os::testing::TempDir dir;
  TEngine engine;
  const UnicodeString early = dir / u"early.crv", late = dir / u"late.crv", other = dir / u"other.crv",
                      before = dir / u"before.crv";
  WriteWithCuts(dir / u"a.crv", 9, {{4, early}, {9, late}}, {{8, before}});
  WriteWithCuts(dir / u"b.crv", 9, {{9, other}});
  // The two late cuts are at the same change counter: only the files tell them apart.
  ASSERT_EQ(CommitMark(FileBytes(late)), CommitMark(FileBytes(other)));
  ASSERT_EQ(CommitMark(FileBytes(late)).second, 1);
  ASSERT_NE(CommitMark(FileBytes(early)).first, CommitMark(FileBytes(late)).first);

  struct TCase {
    const char* Name;
    UnicodeString File, Journal;
    long long Rows;  // rows after the journal is played back; -1 when it must not be
  };
  const std::vector<TCase> cases = {
      {"own journal of the early cut", early, early, 30},
      {"own journal of the late cut", late, late, 80},
      {"the early journal beside the late file", late, early, -1},
      {"the journal of the finished commit just before beside the late file", late, before, -1},
      {"another file's journal at the same counter", late, other, -1},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const UnicodeString path = dir / (u"case" + fw::FromUtf8(std::to_string(++n)) + u".crv");
    const std::vector<Byte> file = FileBytes(c.File);
    WriteBytes(path, file);
    WriteBytes(JournalOf(path), FileBytes(JournalOf(c.Journal)));
    auto session = NewSession(path, nullptr);
    session->SetConnected(true);
    EXPECT_FALSE(os::FileExists(JournalOf(path)));
    if (c.Rows >= 0) {
      EXPECT_FALSE(session->NeedsRepair);
      {
        TRows rows(*session);
        EXPECT_EQ(rows.Ids(), Upto(c.Rows));
      }
      session->SetConnected(false);
      EXPECT_EQ(CommitMark(FileBytes(path)).second, 2);
    } else {
      EXPECT_TRUE(session->NeedsRepair);
      session->SetConnected(false);
      // Nothing of the journal reached the file.
      EXPECT_TRUE(FileBytes(path) == file);
    }
  }
}

// A commit of a file shared with other processes that frees pages reads the file's header
// again before its first write (to free them); the number it drew at its start must still be
// the one its mark writes, or its own journal no longer fits the file it cut short. Cut after
// its mark and its first writes, the file comes back with every row of the commit before.
TEST(CrvCommitJournal, ACutCommitThatFreesPagesGetsItsOwnJournalPlayedBack) {
  os::testing::TempDir dir;
  TEngine engine;
  const UnicodeString path = dir / u"shared.crv", cut = dir / u"cut.crv";
  constexpr long long kRows = 1500;
  CreateRows(path);
  {
    auto session = NewSession(path, u"Writer");
    TSnapshotFile* file = nullptr;
    ASSERT_NE(ConnectWithFile(*session, file), nullptr);
    ASSERT_NE(file, nullptr);
    {
      TRows rows(*session);
      session->StartTransaction();
      for (long long id = 1; id <= kRows; ++id) ASSERT_EQ(rows.Insert(id), 0);
      session->Commit(false);
      session->StartTransaction();
      for (long long i = 0; i < kRows; ++i) {
        rows.Cursor.SetToBegin();
        ASSERT_EQ(rows.Cursor.GetRecord(grmNext), grrOK);
        rows.Cursor.DeleteRecord();
        ASSERT_EQ(rows.Cursor.LastResult, 0);
      }
      file->SnapshotAt = 3;
      file->Into = cut;
      session->Commit(false);
      ASSERT_TRUE(file->Taken);
      EXPECT_TRUE(rows.Ids().empty());
    }
    session->SetConnected(false);
  }
  ASSERT_EQ(CommitMark(FileBytes(cut)).second, 1);
  auto session = NewSession(cut, nullptr);
  session->SetConnected(true);
  EXPECT_FALSE(session->NeedsRepair);
  EXPECT_FALSE(os::FileExists(JournalOf(cut)));
  {
    TRows rows(*session);
    EXPECT_EQ(rows.Ids(), Upto(kRows));
  }
  session->SetConnected(false);
  EXPECT_EQ(CommitMark(FileBytes(cut)).second, 2);
}

// A commit that cannot make its journal (a folder holds the journal's name) or cannot write
// it (the journal's disk is full) is refused with an error that names the journal and
// carries the system's cause, as the file's own errors do (a program tells a full disk from
// a fault by it), and the file is left as it was; once the cause is gone the same changes
// commit.
TEST(CrvCommitJournal, ACommitThatCannotMakeOrWriteItsJournalIsRefused) {
  struct Case {
    const char* what;
    std::function<bool(const UnicodeString&)> block;  // of the journal's name
    Int32 nativeError;
    Cardinal osError;
  };
  std::vector<Case> cases = {
      {"journal cannot be made", [](const UnicodeString& name) { return os::CreateDirectory(name); }, 10481,
       os::kErrorAccessDenied},
  };
#ifndef _WIN32
  // Every write to the device fails as on a full disk.
  if (os::FileExists(u"/dev/full"))
    cases.push_back({"journal's disk full",
                     [](const UnicodeString& name) { return ::symlink("/dev/full", fw::ToUtf8(name).c_str()) == 0; },
                     10469, os::kErrorDiskFull});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::testing::TempDir dir;
    TEngine engine;
    const UnicodeString path = dir / u"refused.crv";
    CreateRows(path);
    {
      auto filler = NewSession(path, u"Filler");
      filler->SetConnected(true);
      {
        TRows rows(*filler);
        for (long long id = 1; id <= 5; ++id) ASSERT_EQ(rows.Insert(id), 0);
      }
      filler->SetConnected(false);
    }
    const std::vector<Byte> before = FileBytes(path);
    // Alone on the file: it is opened once, and the open takes away a journal it finds.
    auto session = NewSession(path, nullptr);
    session->SetConnected(true);
    {
      TRows rows(*session);
      session->StartTransaction();
      for (long long id = 6; id <= 10; ++id) ASSERT_EQ(rows.Insert(id), 0);
      os::DeleteFile(JournalOf(path));
      ASSERT_TRUE(c.block(JournalOf(path)));
      try {
        session->Commit(false);
        ADD_FAILURE() << "the commit went on without its journal";
      } catch (const ECrvException& e) {
        EXPECT_EQ(e.NativeError, c.nativeError) << e.what();
        const std::string text = fw::ToUtf8(e.Message());
        EXPECT_NE(text.find(fw::ToUtf8(JournalOf(path))), std::string::npos) << text;
        EXPECT_NE(text.find("ErrorCode:" + std::to_string(c.osError) + "."), std::string::npos) << text;
      }
      EXPECT_TRUE(FileBytes(path) == before);
      EXPECT_EQ(CommitMark(FileBytes(path)).second, 2);
      if (!os::RemoveDirectory(JournalOf(path))) os::DeleteFile(JournalOf(path));
      ASSERT_FALSE(os::FileExists(JournalOf(path)) || os::DirectoryExists(JournalOf(path)));
      session->Commit(false);
      EXPECT_EQ(rows.Ids(), Upto(10));
    }
    session->SetConnected(false);
    auto again = NewSession(path, nullptr);
    again->SetConnected(true);
    EXPECT_FALSE(again->NeedsRepair);
    {
      TRows rows(*again);
      EXPECT_EQ(rows.Ids(), Upto(10));
    }
    again->SetConnected(false);
  }
}

// Process A opens the table, closes it (its state is kept), opens it again (the kept
// state is taken back, which reads the table's header under the read lock) and keeps it
// open: process B (here another connection with a handle of its own: the file's locks
// hold between handles of one process alike) still takes the write lock and commits.
TEST(CrvCommitJournal, AnOpenThatTakesBackAKeptStateLetsOthersCommit) {
  os::testing::TempDir dir;
  TEngine engine;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const UnicodeString path = dir / (encrypted ? u"kept-encrypted.crv" : u"kept-plain.crv");
    CreateRows(path, encrypted);
    auto a = NewSession(path, u"A", encrypted);
    auto b = NewSession(path, u"B", encrypted);
    a->SetConnected(true);
    b->SetConnected(true);
    {
      TRows writer(*b);
      ASSERT_EQ(writer.Insert(1), 0);
      { TRows first(*a); EXPECT_EQ(first.Ids(), Upto(1)); }
      TRows again(*a);
      // A second's worth of tries: a lock left behind holds for good.
      EXPECT_TRUE(writer.Cursor.LockTable(4, 25, true, false, 40));
      writer.Cursor.UnlockTable(4, true);
      EXPECT_EQ(writer.Insert(2), 0);
      EXPECT_EQ(again.Ids(), Upto(2));
    }
    a->SetConnected(false);
    b->SetConnected(false);
  }
}

// A write of a commit held half done: its first part is in the file, the rest not yet,
// until the test releases it. Meanwhile another connection's handle tells whether it read
// across the half-written range or was refused the database lock.
struct TTear {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Paused = false;
  bool Released = false;
  Int64 Start = 0, Cut = 0, End = 0;  // [Start, Cut) written, [Cut, End) not yet
  bool TornRead = false;
  bool DatabaseLockRefused = false;
  Int64 DatabaseLockPosition = -1;

  void Reset() {
    std::lock_guard<std::mutex> lock(Mutex);
    Paused = Released = TornRead = DatabaseLockRefused = false;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Mutex);
    Released = true;
    Changed.notify_all();
  }
  void Note(bool& flag) {
    std::lock_guard<std::mutex> lock(Mutex);
    if (!Paused || Released) return;
    flag = true;
    Changed.notify_all();
  }
};

// The writer's file: its write TearAt (counted down from the moment it is set) is held
// inside its page TearPage (of kTearPageSize bytes from the write's start: a commit writes
// neighbouring pages as one), after the page's last changed byte: that page then holds its
// new bytes but for its end. NoSuchPage tells a write that has no changed byte there.
class TTearingFile : public TCrvDatabaseFile {
 public:
  explicit TTearingFile(TTear& tear) : tear_(tear) {}
  static constexpr Int32 kTearPageSize = 4096;
  int TearAt = 0;
  Int32 TearPage = 0;
  bool NoSuchPage = false;

 protected:
  Int64 OsWriteAt(fw::os::FileHandle h, Int64 position, const void* buffer, Int32 count) override {
    if (TearAt <= 0 || --TearAt > 0) return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
    std::vector<Byte> old(static_cast<std::size_t>(count));
    const Int64 had = std::max<Int64>(TCrvDatabaseFile::OsReadAt(h, position, old.data(), count), 0);
    const Byte* bytes = static_cast<const Byte*>(buffer);
    const Int64 pageStart = static_cast<Int64>(TearPage) * kTearPageSize;
    Int32 cut = static_cast<Int32>(std::min<Int64>(pageStart + kTearPageSize, count));
    while (cut > pageStart && cut <= had && old[static_cast<std::size_t>(cut - 1)] == bytes[cut - 1]) --cut;
    // The last changed byte waits.
    if (--cut <= pageStart) {
      NoSuchPage = true;
      return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
    }
    const Int64 first = TCrvDatabaseFile::OsWriteAt(h, position, buffer, cut);
    if (first != cut) return first;
    {
      std::unique_lock<std::mutex> lock(tear_.Mutex);
      tear_.Start = position + pageStart;
      tear_.Cut = position + cut;
      tear_.End = position + std::min<Int64>(pageStart + kTearPageSize, count);
      tear_.Paused = true;
      tear_.Changed.notify_all();
      tear_.Changed.wait(lock, [this] { return tear_.Released; });
    }
    const Int64 rest = TCrvDatabaseFile::OsWriteAt(h, position + cut, bytes + cut, count - cut);
    return rest < 0 ? rest : cut + rest;
  }

 private:
  TTear& tear_;
};

// The other connection's file: tells reads across the held write and refusals of the
// database lock while the write is held.
class TWatchingFile : public TCrvDatabaseFile {
 public:
  explicit TWatchingFile(TTear& tear) : tear_(tear) {}

 protected:
  Int64 OsReadAt(fw::os::FileHandle h, Int64 position, void* buffer, Int32 count) override {
    bool across = false;
    {
      std::lock_guard<std::mutex> lock(tear_.Mutex);
      across = tear_.Paused && !tear_.Released && position < tear_.Cut && position + count > tear_.Cut &&
               position + count > tear_.Start;
    }
    if (across) tear_.Note(tear_.TornRead);
    return TCrvDatabaseFile::OsReadAt(h, position, buffer, count);
  }
  bool OsLock(fw::os::FileHandle h, Int64 position, Int32 count) override {
    const bool locked = TCrvDatabaseFile::OsLock(h, position, count);
    if (!locked && position == tear_.DatabaseLockPosition) tear_.Note(tear_.DatabaseLockRefused);
    return locked;
  }

 private:
  TTear& tear_;
};

// A table opened by one connection while another holds the table's write lock and commits
// a row, its commit stopped in the middle of one of its writes (each write in turn): the
// open waits for the commit and never reads a page the commit has half written, on a file
// with check sums on its pages (enciphered) or without, and sees the rows before or after
// the commit, with their count.
TEST(CrvCommitJournal, AnOpenBesideACommitNeverReadsAHalfWrittenPage) {
  os::testing::TempDir dir;
  TEngine engine;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const UnicodeString path = dir / (encrypted ? u"torn-encrypted.crv" : u"torn-plain.crv");
    CreateRows(path, encrypted);
    TTear tear;
    auto writer = NewSession(path, u"Writer", encrypted);
    auto opener = NewSession(path, u"Opener", encrypted);
    TTearingFile* writerFile = nullptr;
    dynamic_cast<TCrvDiskDatabaseData&>(*writer->FindOrCreateDatabaseData()).DatabaseFileFactory = [&] {
      auto made = std::make_unique<TTearingFile>(tear);
      writerFile = made.get();
      return made;
    };
    dynamic_cast<TCrvDiskDatabaseData&>(*opener->FindOrCreateDatabaseData()).DatabaseFileFactory = [&] {
      return std::make_unique<TWatchingFile>(tear);
    };
    writer->SetConnected(true);
    opener->SetConnected(true);
    ASSERT_NE(writerFile, nullptr);
    TCrvDiskPageManager* pages =
        dynamic_cast<TCrvDiskDatabaseData&>(*writer->FindOrCreateDatabaseData()).GetDiskPageManager();
    ASSERT_NE(pages, nullptr);
    tear.DatabaseLockPosition = pages->LockBlockPosition() + kCrvDatabaseLockOffset;
    {
      TRows rows(*writer);
      long long committed = 0;
      int held = 0, torn = 0;
      // Each page of each write of the commit in turn, until a commit has no more writes.
      for (int write = 1, page = 0;;) {
        SCOPED_TRACE("write " + std::to_string(write) + ", page " + std::to_string(page));
        tear.Reset();
        writerFile->TearAt = write;
        writerFile->TearPage = page;
        writerFile->NoSuchPage = false;
        auto commit = std::async(std::launch::async, [&] {
          writer->StartTransaction();
          const int result = rows.Insert(committed + 1);
          writer->Commit(false);
          return result;
        });
        {
          std::unique_lock<std::mutex> lock(tear.Mutex);
          while (!tear.Paused && commit.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            tear.Changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (!tear.Paused) {
          ASSERT_EQ(commit.get(), 0);
          ++committed;
          // The commit ended before the write: none left to hold.
          if (!writerFile->NoSuchPage) {
            writerFile->TearAt = 0;
            break;
          }
          // No changed byte in the page (the write ended before it): the next write.
          ++write;
          page = 0;
          continue;
        }
        ++page;
        ++held;
        std::unique_ptr<TRows> opened;
        auto open = std::async(std::launch::async, [&] { opened = std::make_unique<TRows>(*opener); });
        {
          // Until the open ended, or read across the held write, or waits for the commit.
          std::unique_lock<std::mutex> lock(tear.Mutex);
          while (!tear.TornRead && !tear.DatabaseLockRefused &&
                 open.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            tear.Changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (tear.TornRead) ++torn;
        tear.Release();
        ASSERT_EQ(commit.get(), 0);
        ++committed;
        ASSERT_NO_THROW(open.get());
        ASSERT_TRUE(opened);
        const std::vector<long long> seen = opened->Ids();
        EXPECT_TRUE(seen == Upto(committed) || seen == Upto(committed - 1)) << seen.size() << " rows";
        EXPECT_EQ(opened->Cursor.GetRecordCount(), static_cast<Int64>(seen.size()));
        EXPECT_FALSE(tear.TornRead);
      }
      EXPECT_GT(held, 2);
      std::printf("%d writes of a commit held, %d of them read across\n", held, torn);
    }
    opener->SetConnected(false);
    writer->SetConnected(false);
  }
}

// Ends this process at once, as a kill from outside would.
[[noreturn]] void DieNow() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), kWriterKilled);
#else
  raise(SIGKILL);
#endif
  std::_Exit(1);
}

// A file whose process is killed at the given write once armed (the write not done).
class TKillingFile : public TCrvDatabaseFile {
 public:
  int KillAt = 0;

 protected:
  Int64 OsWriteAt(fw::os::FileHandle h, Int64 position, const void* buffer, Int32 count) override {
    if (KillAt > 0 && --KillAt == 0) DieNow();
    return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
  }
};

// In a child: commits rows first .. first + 19 in one transaction and is killed at the
// commit's write killAt; kWriterDone when the commit had fewer writes and ended.
[[noreturn]] void WriteAndDie(const UnicodeString& path, long long first, int killAt, bool encrypted = true) {
  try {
    auto session = NewSession(path, u"Writer", encrypted);
    TKillingFile* file = nullptr;
    if (!ConnectWithFile(*session, file)) std::_Exit(40);
    TRows rows(*session);
    session->StartTransaction();
    for (long long id = first; id < first + 20; ++id)
      if (rows.Insert(id) != 0) std::_Exit(31);
    if (file) file->KillAt = killAt;
    session->Commit(false);
    std::_Exit(kWriterDone);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the writer failed: %s\n", e.what());
  }
  std::_Exit(30);
}

// Runs a writer of WriteAndDie in a process of its own, bound to this one: whether it was
// killed inside its commit (false when it finished it); a failure of the writer fails the
// test.
bool RunWriterThatDies(const UnicodeString& path, long long first, int killAt, bool encrypted = true) {
#ifdef _WIN32
  const std::string value = std::to_string(first) + ";" + std::to_string(killAt) + ";" + (encrypted ? "1" : "0") +
                            ";" + fw::ToUtf8(path);
  // A bound for a hang only: a writer ends by itself at once.
  const int code = fw::testing::RunTestChild("CrvCommitJournalChild.Writer", kWriterVariable, value, 200000);
  EXPECT_TRUE(code == kWriterDone || code == kWriterKilled) << "the writer ended with " << code;
  return code == kWriterKilled;
#else
  const pid_t pid = fw::testing::ForkBoundChild();
  EXPECT_GE(pid, 0);
  if (pid < 0) return false;
  if (pid == 0) WriteAndDie(path, first, killAt, encrypted);
  int status = 0;
  EXPECT_TRUE(fw::testing::WaitForChild(pid, status)) << "the writer did not end";
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), kWriterDone);
    return false;
  }
  EXPECT_TRUE(WIFSIGNALED(status));
  return true;
#endif
}

// A reader connected with the table open while a writer in another process dies inside
// its commit: the reader's next read gives exactly the rows of the finished commits (the
// dead commit's journal is played back first), never a row of the cut one.
TEST(CrvCommitJournal, ConnectedReadersNeverSeeTheRowsOfAWriterThatDiedInItsCommit) {
  os::testing::TRoundBudget rounds(kDeadRoundsTime, kDeadRoundsFloor, kDeadRoundsMost);
  os::testing::TempDir dir;
  TEngine engine;
  const UnicodeString path = dir / u"dead.crv";
  CreateRows(path);
  auto reader = NewSession(path, u"Reader");
  reader->SetConnected(true);
  TRows rows(*reader);
  long long committed = 0;
  int cut = 0;
  // As many rounds as fit in the time, and at least the floor, which cuts commits however
  // slow the machine (the rounds kill at a commit's writes 2 to 11 in turn, the floor's at
  // 2 to 5).
  while (rounds.Next()) {
    const int round = rounds.Round();
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(rows.Ids(), Upto(committed));
    const int killAt = 2 + round % 10;
    const bool killed = RunWriterThatDies(path, committed + 1, killAt);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    if (!killed) {
      committed += 20;
      continue;
    }
    if (CommitMark(FileBytes(path)).second == 1) ++cut;
    ASSERT_EQ(rows.Ids(), Upto(committed));
    EXPECT_EQ(CommitMark(FileBytes(path)).second, 2);
  }
  EXPECT_GT(cut, 0);
  std::printf("%d commits cut with a reader connected, %lld rows committed\n", cut, committed);
}

// Commits rows first .. first + count - 1 to the file in one transaction.
void CommitRows(const UnicodeString& path, long long first, int count, bool encrypted) {
  auto session = NewSession(path, u"Writer", encrypted);
  session->SetConnected(true);
  {
    TRows rows(*session);
    session->StartTransaction();
    for (long long id = first; id < first + count; ++id) ASSERT_EQ(rows.Insert(id), 0);
    session->Commit(false);
  }
  session->SetConnected(false);
}

// The rows of the file as a single-user session reads them, and whether it needs repair.
std::vector<long long> RowsOf(const UnicodeString& path, bool encrypted, bool& needsRepair) {
  auto session = NewSession(path, nullptr, encrypted);
  session->SetConnected(true);
  needsRepair = session->NeedsRepair;
  std::vector<long long> ids;
  if (!needsRepair) {
    TRows rows(*session);
    ids = rows.Ids();
  }
  session->SetConnected(false);
  return ids;
}

// Ids first .. first + count - 1 after those given.
std::vector<long long> Then(std::vector<long long> ids, long long first, int count) {
  for (long long id = first; id < first + count; ++id) ids.push_back(id);
  return ids;
}

// Puts a copy of the file and a copy of the journal named beside it under a new name, opens
// it and checks what a journal that fits (rows: the rows it gives back) or does not fit
// (rows empty) leaves: the journal is gone either way; one that does not fit left the file
// as it was, told to need repair.
void OpenWithJournal(const UnicodeString& copy, const UnicodeString& file, const UnicodeString& journalOf,
                     bool encrypted, const std::vector<long long>& rows) {
  const std::vector<Byte> bytes = FileBytes(file);
  WriteBytes(copy, bytes);
  const std::vector<Byte> journal = FileBytes(JournalOf(journalOf));
  ASSERT_FALSE(journal.empty());
  WriteBytes(JournalOf(copy), journal);
  bool needsRepair = false;
  const std::vector<long long> found = RowsOf(copy, encrypted, needsRepair);
  EXPECT_FALSE(os::FileExists(JournalOf(copy)));
  if (!rows.empty()) {
    EXPECT_FALSE(needsRepair);
    EXPECT_EQ(found, rows);
    EXPECT_EQ(CommitMark(FileBytes(copy)).second, 2);
  } else {
    EXPECT_TRUE(needsRepair);
    // Nothing of the journal reached the file.
    EXPECT_TRUE(FileBytes(copy) == bytes);
  }
}

// A file A copied to X: both commit rows of their own and so reach the same change counter
// by different ways, as does a database B made anew with the same history; then a writer
// in another process dies inside the next commit of each. Only a file's own journal is
// played back; the copy's journal beside A (a copy shares A's encryption block) or B's
// (a plain file has none to tell it by) is left out, and A is told to need repair with
// nothing of the foreign journal written to it. On encrypted and plain files.
TEST(CrvCommitJournal, TheJournalOfACopyAtTheSameCounterIsNeverPlayedBack) {
  os::testing::TempDir dir;
  TEngine engine;
  for (const bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const UnicodeString tag = encrypted ? u"e" : u"p";
    const UnicodeString a = dir / (tag + u"a.crv"), x = dir / (tag + u"x.crv"), b = dir / (tag + u"b.crv");
    CreateRows(a, encrypted);
    ASSERT_NO_FATAL_FAILURE(CommitRows(a, 1, 20, encrypted));
    WriteBytes(x, FileBytes(a));
    ASSERT_NO_FATAL_FAILURE(CommitRows(a, 2001, 30, encrypted));
    ASSERT_NO_FATAL_FAILURE(CommitRows(x, 50001, 30, encrypted));
    CreateRows(b, encrypted);
    ASSERT_NO_FATAL_FAILURE(CommitRows(b, 1, 20, encrypted));
    ASSERT_NO_FATAL_FAILURE(CommitRows(b, 70001, 30, encrypted));
    const std::vector<long long> aRows = Then(Upto(20), 2001, 30), xRows = Then(Upto(20), 50001, 30),
                                 bRows = Then(Upto(20), 70001, 30);
    // Each next commit dies after its mark and its first page write.
    ASSERT_TRUE(RunWriterThatDies(x, 60001, 3, encrypted));
    ASSERT_TRUE(RunWriterThatDies(b, 80001, 3, encrypted));
    ASSERT_TRUE(RunWriterThatDies(a, 3001, 3, encrypted));
    const std::pair<Int32, int> mark = CommitMark(FileBytes(a));
    ASSERT_EQ(mark.second, 1);
    ASSERT_EQ(CommitMark(FileBytes(x)), mark);
    ASSERT_EQ(CommitMark(FileBytes(b)), mark);

    struct TCase {
      const char* Name;
      UnicodeString File, Journal;
      std::vector<long long> Rows;  // as the journal gives them back; empty: it must not be played
    };
    const std::vector<TCase> cases = {
        {"A's own journal", a, a, aRows},
        {"X's own journal", x, x, xRows},
        {"B's own journal", b, b, bRows},
        {"X's journal beside A", a, x, {}},
        {"A's journal beside X", x, a, {}},
        {"B's journal beside A", a, b, {}},
    };
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      const UnicodeString copy = dir / (tag + u"case" + fw::FromUtf8(std::to_string(++n)) + u".crv");
      OpenWithJournal(copy, c.File, c.Journal, encrypted, c.Rows);
    }
  }
}

// The stamp of the commit a file header or a journal's start record names (the main
// header's bytes 44 .. 51), and the same written.
constexpr std::size_t kStampAt = 44;
std::uint64_t StampIn(const Byte* header) {
  std::uint64_t stamp = 0;
  for (int i = 7; i >= 0; --i) stamp = stamp << 8 | header[kStampAt + static_cast<std::size_t>(i)];
  return stamp;
}
void PutStamp(Byte* header, std::uint64_t stamp) {
  for (std::size_t i = 0; i < 8; ++i) header[kStampAt + i] = static_cast<Byte>(stamp >> (8 * i));
}

// The file as a version that stamped no commit wrote it: zeros where the stamp goes.
void UnstampFile(const UnicodeString& path) {
  std::vector<Byte> bytes = FileBytes(path);
  ASSERT_GE(bytes.size(), std::size_t{76});
  PutStamp(bytes.data(), 0);
  WriteBytes(path, bytes);
}

// The journal beside the file written again as such a version wrote it: the same records,
// the header in its start record unstamped.
void UnstampJournal(const UnicodeString& path) {
  const UnicodeString name = JournalOf(path);
  TCrvCommitJournal::TContent content;
  ASSERT_TRUE(TCrvCommitJournal::Read(name, content));
  ASSERT_EQ(content.Header.size(), std::size_t{76 + 280});
  PutStamp(content.Header.data(), 0);
  ASSERT_TRUE(os::DeleteFile(name));
  TCrvCommitJournal journal;
  ASSERT_TRUE(journal.Begin(name, content.FileSize, content.Header.data(), 76, content.Header.data() + 76, 280));
  for (const TCrvCommitJournal::TImage& image : content.Images) {
    Byte* place = journal.AddImage(image.Position, static_cast<Int32>(image.Bytes.size()));
    std::copy(image.Bytes.begin(), image.Bytes.end(), place);
  }
  journal.WriteImages();
  ASSERT_TRUE(journal.End(true));
  ASSERT_TRUE(journal.Close(false));
}

// Files and journals written before commits were stamped carry zeros where the stamp goes.
// Such a file opens and takes new commits; cut inside a commit, its own unstamped journal is
// still played back. A stamped journal beside an unstamped file, and an unstamped one
// beside a stamped file, are left out. Every commit draws a stamp of its own.
TEST(CrvCommitJournal, FilesAndJournalsOfBeforeCommitsWereStampedStillWork) {
  os::testing::TempDir dir;
  TEngine engine;
  const UnicodeString cut = dir / u"cut.crv", whole = dir / u"whole.crv", old = dir / u"old.crv";
  WriteWithCuts(dir / u"a.crv", 5, {{5, cut}});
  ASSERT_EQ(CommitMark(FileBytes(cut)).second, 1);
  const std::uint64_t stamp = StampIn(FileBytes(cut).data());
  EXPECT_NE(stamp, 0u);
  {
    TCrvCommitJournal::TContent content;
    ASSERT_TRUE(TCrvCommitJournal::Read(JournalOf(cut), content));
    EXPECT_EQ(StampIn(content.Header.data()), stamp);
  }
  // The unstamped pair, the stamped file with the unstamped journal, the unstamped file
  // with the stamped journal.
  WriteBytes(old, FileBytes(cut));
  WriteBytes(JournalOf(old), FileBytes(JournalOf(cut)));
  ASSERT_NO_FATAL_FAILURE(UnstampFile(old));
  ASSERT_NO_FATAL_FAILURE(UnstampJournal(old));
  OpenWithJournal(dir / u"case1.crv", old, old, true, Upto(40));
  OpenWithJournal(dir / u"case2.crv", cut, old, true, {});
  OpenWithJournal(dir / u"case3.crv", old, cut, true, {});

  // A whole file of before: it opens, reads and commits; each commit stamps it anew.
  WriteWithCuts(whole, 3, {});
  ASSERT_NO_FATAL_FAILURE(UnstampFile(whole));
  bool needsRepair = true;
  EXPECT_EQ(RowsOf(whole, true, needsRepair), Upto(30));
  EXPECT_FALSE(needsRepair);
  std::uint64_t last = 0;
  for (int commit = 0; commit < 3; ++commit) {
    ASSERT_NO_FATAL_FAILURE(CommitRows(whole, 31 + commit * 10, 10, true));
    const std::uint64_t now = StampIn(FileBytes(whole).data());
    EXPECT_NE(now, 0u);
    EXPECT_NE(now, last);
    last = now;
  }
  EXPECT_EQ(RowsOf(whole, true, needsRepair), Upto(60));
  EXPECT_FALSE(needsRepair);
}

// A database file that counts the questions of its size that reach the system.
class TSizeCountingFile : public TCrvDatabaseFile {
 public:
  int SizeQueries = 0;
  // The size as the system has it, not counted.
  Int64 SystemSize() { return TCrvDatabaseFile::OsGetSize(Handle); }

 protected:
  Int64 OsGetSize(fw::os::FileHandle h) override {
    ++SizeQueries;
    return TCrvDatabaseFile::OsGetSize(h);
  }
};

// A file this process writes alone changes size only through its own writes: its commits
// take the size from what those writes left, and ask the system for it none of the time,
// also while rows make the file grow. The size kept is the file's own, and every row
// commits whole.
TEST(CrvCommitJournal, CommitsOfAFileWrittenAloneDoNotAskItsSize) {
  os::testing::TempDir dir;
  TEngine engine;
  const UnicodeString path = dir / u"alone.crv";
  CreateRows(path);
  auto session = NewSession(path, nullptr);
  TSizeCountingFile* file = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectAloneWithFile(*session, file));
  const Int64 sizeBefore = file->SystemSize();
  long long next = 1;
  {
    TRows rows(*session);
    // The first commit may ask (the size is not known yet).
    ASSERT_EQ(rows.Insert(next++), 0);
    const Int32 counterBefore = CommitMark(FileBytes(path)).first;
    file->SizeQueries = 0;
    // Rows, each its own commit, until the file has grown by a few extents of pages.
    while (file->SystemSize() < sizeBefore + 2 * 8 * 4096 && next < 20000) ASSERT_EQ(rows.Insert(next++), 0);
    const std::pair<Int32, int> mark = CommitMark(FileBytes(path));
    EXPECT_EQ(mark.first - counterBefore, next - 2) << "a commit per row";
    EXPECT_EQ(mark.second, 2);
    EXPECT_EQ(file->SizeQueries, 0) << "over " << next - 2 << " commits";
    EXPECT_GE(file->SystemSize(), sizeBefore + 2 * 8 * 4096);
    EXPECT_EQ(file->KnownSize(), file->SystemSize());
    EXPECT_EQ(rows.Ids(), Upto(next - 1));
  }
  session->SetConnected(false);
  auto again = NewSession(path, nullptr);
  again->SetConnected(true);
  EXPECT_FALSE(again->NeedsRepair);
  {
    TRows rows(*again);
    EXPECT_EQ(rows.Ids(), Upto(next - 1));
  }
  again->SetConnected(false);
}

// The snapshot file above, counting the reads that reach the system.
class TReadCountingSnapshotFile : public TSnapshotFile {
 public:
  int Reads = 0;

 protected:
  Int64 OsReadAt(fw::os::FileHandle h, Int64 position, void* buffer, Int32 count) override {
    ++Reads;
    return TSnapshotFile::OsReadAt(h, position, buffer, count);
  }
};

// Commits of a file this process writes alone rewrite pages the commit before wrote: their
// old bytes go to the journal from what that commit wrote, not read back from the file.
// Cut at each of its writes in turn, such a commit still comes back to the last whole one
// (its pages enciphered, so a page from any other state fails its check).
TEST(CrvCommitJournal, ACommitOfAFileWrittenAloneJournalsWhatTheLastOneWrote) {
  os::testing::TempDir dir;
  TEngine engine;
  const UnicodeString path = dir / u"alone.crv";
  CreateRows(path);
  auto session = NewSession(path, nullptr);
  TReadCountingSnapshotFile* file = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectAloneWithFile(*session, file));
  // The copies cut at a write, and the rows committed before each.
  std::vector<std::pair<UnicodeString, long long>> cuts;
  {
    TRows rows(*session);
    long long next = 1;
    for (int batch = 1; batch <= 24; ++batch) {
      session->StartTransaction();
      for (int i = 0; i < 10; ++i) ASSERT_EQ(rows.Insert(next++), 0);
      const bool cut = batch >= 3;
      if (cut) {
        file->SnapshotAt = 1 + batch % 4;
        file->Into = dir / (u"cut" + fw::FromUtf8(std::to_string(batch)) + u".crv");
        file->Taken = false;
      }
      file->Reads = 0;
      session->Commit(false);
      if (batch >= 3) {
        EXPECT_EQ(file->Reads, 0) << "commit " << batch << " read pages back";
      }
      if (cut && file->Taken) cuts.emplace_back(file->Into, next - 11);
      file->SnapshotAt = 0;
    }
    EXPECT_EQ(rows.Ids(), Upto(next - 1));
  }
  session->SetConnected(false);
  ASSERT_GE(cuts.size(), 12u);
  for (const auto& [copy, committed] : cuts) {
    SCOPED_TRACE(fw::ToUtf8(copy));
    auto opener = NewSession(copy, nullptr);
    opener->SetConnected(true);
    EXPECT_FALSE(opener->NeedsRepair);
    {
      TRows rows(*opener);
      EXPECT_EQ(rows.Ids(), Upto(committed));
    }
    opener->SetConnected(false);
    EXPECT_EQ(CommitMark(FileBytes(copy)).second, 2);
  }
}

// A commit that takes many new pages writes the file's free-space page again at each one:
// the pages kept for the next commit's journal hold that page once, as every other, and
// the bytes kept are those of the pages kept and no more. The next commit reads nothing
// back, and a commit cut at any of its writes still comes back to the last whole one.
TEST(CrvCommitJournal, APageWrittenAgainAndAgainIsKeptOnceForTheNextJournal) {
  os::testing::TempDir dir;
  TEngine engine;
  const UnicodeString path = dir / u"again.crv";
  CreateRows(path);
  auto session = NewSession(path, nullptr);
  TReadCountingSnapshotFile* file = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectAloneWithFile(*session, file));
  auto* data = dynamic_cast<TCrvDiskDatabaseData*>(session->FindOrCreateDatabaseData());
  ASSERT_NE(data, nullptr);
  TCrvDiskPageManager* manager = data->GetDiskPageManager();
  ASSERT_NE(manager, nullptr);
  const Int32 pageSize = 4096;
  long long next = 1;
  {
    TRows rows(*session);
    for (int batch = 1; batch <= 3; ++batch) {
      // Rows for tens of new pages in one commit.
      const Int64 sizeBefore = file->KnownSize();
      session->StartTransaction();
      for (int i = 0; i < 200000 && file->KnownSize() - sizeBefore < 40 * pageSize; ++i)
        ASSERT_EQ(rows.Insert(next++), 0);
      session->Commit(false);
      ASSERT_GE(file->KnownSize() - sizeBefore, 40 * pageSize) << "batch " << batch;
      const auto [pages, bytes] = manager->KeptWrittenPages();
      EXPECT_GT(pages, 20) << "batch " << batch;
      EXPECT_EQ(bytes, static_cast<std::size_t>(pages) * pageSize) << "batch " << batch;
    }
    // A small commit after them takes every old page from what was kept.
    file->Reads = 0;
    ASSERT_EQ(rows.Insert(next++), 0);
    EXPECT_EQ(file->Reads, 0);
    // Cut at its second write, the next small commit leaves the file that comes back.
    session->StartTransaction();
    ASSERT_EQ(rows.Insert(next++), 0);
    file->SnapshotAt = 2;
    file->Into = dir / u"cut.crv";
    file->Taken = false;
    session->Commit(false);
    file->SnapshotAt = 0;
    ASSERT_TRUE(file->Taken);
    EXPECT_EQ(rows.Ids(), Upto(next - 1));
  }
  session->SetConnected(false);
  auto opener = NewSession(dir / u"cut.crv", nullptr);
  opener->SetConnected(true);
  EXPECT_FALSE(opener->NeedsRepair);
  {
    TRows rows(*opener);
    EXPECT_EQ(rows.Ids(), Upto(next - 2));
  }
  opener->SetConnected(false);
}

constexpr char kDiscarderVariable[] = "ALTROVO_JOURNAL_DISCARDER";

// One commit's journal as its holder writes it: the start record and one range.
void WriteCommit(TCrvCommitJournal& journal, const UnicodeString& name, Byte fill) {
  Byte header[8] = {1, 2, 3, 4, 5, 6, 7, fill};
  Byte identity[4] = {9, 9, 9, 9};
  ASSERT_TRUE(journal.Begin(name, 4096, header, sizeof header, identity, sizeof identity));
  Byte* image = journal.AddImage(512, 64);
  std::fill(image, image + 64, fill);
  journal.WriteImages();
  ASSERT_TRUE(journal.End(true));
}

// The ranges of a commit as the journal gathers them in its buffer: added one after another
// while the buffer grows well past the size it keeps between commits (each growth keeps the
// ranges before it), the last one shortened, two dropped before their write, and a small
// commit after the large one (its buffer given back) in the same file: each commit reads
// back as exactly the ranges it kept, in order.
TEST(CrvCommitJournal, RangesGatheredWhileTheBufferGrowsAndShrinksReadBackAsKept) {
  os::testing::TempDir dir;
  const UnicodeString name = TCrvCommitJournal::NameFor(dir / u"gather.crv");
  Byte header[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Byte identity[4] = {9, 9, 9, 9};
  TCrvCommitJournal journal;
  std::vector<TCrvCommitJournal::TImage> kept;
  auto add = [&](Int64 position, Int32 count, int seed) {
    Byte* image = journal.AddImage(position, count);
    TCrvCommitJournal::TImage want{position, std::vector<Byte>(static_cast<std::size_t>(count))};
    for (Int32 i = 0; i < count; ++i)
      want.Bytes[static_cast<std::size_t>(i)] = image[i] = static_cast<Byte>(seed * 31 + i * 7);
    kept.push_back(std::move(want));
  };
  // 300 ranges of up to a page: about 1.4 MB, the buffer grown from nothing many times.
  for (const int ranges : {300, 3}) {
    SCOPED_TRACE(ranges);
    kept.clear();
    ASSERT_TRUE(journal.Begin(name, Int64{1} << 24, header, sizeof header, identity, sizeof identity));
    for (int r = 0; r < ranges; ++r) add(Int64{r} * 8192, r % 5 == 0 ? 8192 : 1 + r * 13 % 8000, r);
    journal.ShortenLastImage(10);
    kept.back().Bytes.resize(10);
    journal.WriteImages();
    add(8192, 5000, 1000);
    add(16384, 50, 1001);
    journal.DropImages();
    kept.resize(kept.size() - 2);
    add(24576, 4000, 1002);
    journal.WriteImages();
    ASSERT_TRUE(journal.Close(false));
    TCrvCommitJournal::TContent content;
    ASSERT_TRUE(TCrvCommitJournal::Read(name, content));
    EXPECT_EQ(content.FileSize, Int64{1} << 24);
    ASSERT_EQ(content.Images.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(content.Images[i].Position, kept[i].Position) << i;
      EXPECT_TRUE(content.Images[i].Bytes == kept[i].Bytes) << i;
    }
  }
}

// A process that keeps the journal open between its commits writes each commit there,
// asking nothing of the system beforehand: another process that finds the journal and
// discards it (an open that finds the last commit whole) empties it instead of removing
// its name, so that the holder's next commit is still journaled where a process after a
// cut looks. Once no process holds it, it goes.
TEST(CrvCommitJournal, AJournalKeptOpenByAnotherProcessIsEmptiedNotRemoved) {
  os::testing::TempDir dir;
  const UnicodeString name = TCrvCommitJournal::NameFor(dir / u"kept.crv");
  TCrvCommitJournal holder;
  WriteCommit(holder, name, 0x11);
  if (HasFatalFailure()) return;
  ASSERT_EQ(fw::testing::RunTestChild("CrvCommitJournalChild.Discarder", kDiscarderVariable, fw::ToUtf8(name), 120000),
            0);
  ASSERT_TRUE(os::FileExists(name)) << "the holder's journal lost its name";
  EXPECT_EQ(FileBytes(name).size(), 0u);
  TCrvCommitJournal::TContent content;
  EXPECT_FALSE(TCrvCommitJournal::Read(name, content)) << "an emptied journal is none";

  // The next commit reaches the journal under its name.
  WriteCommit(holder, name, 0x22);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(TCrvCommitJournal::Read(name, content));
  ASSERT_EQ(content.Images.size(), 1u);
  EXPECT_EQ(content.Images[0].Position, 512);
  EXPECT_EQ(content.Images[0].Bytes, std::vector<Byte>(64, 0x22));
  EXPECT_EQ(content.Header.back(), 9);

  // Held by nobody, a discarded journal goes.
  ASSERT_TRUE(holder.Close(false));
  ASSERT_TRUE(os::FileExists(name));
  ASSERT_EQ(fw::testing::RunTestChild("CrvCommitJournalChild.Discarder", kDiscarderVariable, fw::ToUtf8(name), 120000),
            0);
  EXPECT_FALSE(os::FileExists(name));
}

// ---- A commit given up part-way -----------------------------------------------------------

// The child of the test below that gives up its commit and ends: "point;writes;kind;file".
constexpr char kGiverVariable[] = "ALTROVO_JOURNAL_GIVER";
constexpr int kGaveUp = 12;
// The file holds rows 1 .. kKeptRows; the transaction given up deletes the first kDropped
// (which frees pages, so that the commit writes free-space pages and the journal grows
// between the database's writes) and adds kAdded more.
constexpr long long kKeptRows = 400;
constexpr long long kDropped = 200;
constexpr long long kAdded = 200;

// A journal whose writes stop reaching its disk after the number allowed (a full disk met
// by the journal's own growth).
class TFullJournal : public TCrvCommitJournal {
 public:
  int AllowedWrites = -1;  // -1: every one

 protected:
  std::int64_t OsWriteAt(os::FileHandle h, Int64 position, const Byte* bytes, std::int64_t count) override {
    if (AllowedWrites == 0) {
      os::SetLastOsError(os::kErrorDiskFull);
      return -1;
    }
    if (AllowedWrites > 0) --AllowedWrites;
    return TCrvCommitJournal::OsWriteAt(h, position, bytes, count);
  }
};

// Where the failure strikes a commit of W database writes: the write of its mark, its first
// page, a page in the middle, its last header, the journal's second write (its growth
// after the first pages went in place), or every write past the space the file had before
// the transaction grew it (a disk with no room left, which takes writes in place).
enum class TGiveUpPoint { Mark, FirstPage, MiddlePage, LastHeader, JournalGrowth, NoRoom };

// How the giver connects: single-user, single-user and exclusive (the program's own writer:
// the file is open through its handle alone), or multi-user.
enum class TGiverKind { Single, Exclusive, Multi };

struct TGiver {
  std::unique_ptr<TCrvLocalSession> Session;
  TFaultFile* File = nullptr;
  TFullJournal* Journal = nullptr;
  std::unique_ptr<TRows> Rows;

  TGiver(const UnicodeString& path, TGiverKind kind)
      : Session(NewSession(path, kind == TGiverKind::Multi ? u"Giver" : nullptr)) {
    Session->Exclusive = kind == TGiverKind::Exclusive;
    auto* data = ConnectWithFile(*Session, File);
    if (!data || !File) return;
    auto journal = std::make_unique<TFullJournal>();
    Journal = journal.get();
    data->GetDiskPageManager()->UseJournal(std::move(journal));
    Rows = std::make_unique<TRows>(*Session);
  }
  ~TGiver() {
    Rows.reset();
    Session->SetConnected(false);
  }
  // The transaction; then its commit with the failure planted (writes: the commit's database
  // writes, 0 for none planted). True when the commit failed; its database writes before.
  bool Commit(TGiveUpPoint point, int writes, bool once, int* before = nullptr) {
    const Int64 room = File->GetSize();
    Session->StartTransaction();
    for (long long i = 0; i < kDropped; ++i) {
      Rows->Cursor.SetToBegin();
      if (Rows->Cursor.GetRecord(grmNext) != grrOK) return false;
      Rows->Cursor.DeleteRecord();
      if (Rows->Cursor.LastResult != 0) return false;
    }
    for (long long id = kKeptRows + 1; id <= kKeptRows + kAdded; ++id)
      if (Rows->Insert(id) != 0) return false;
    const int start = File->Writes;
    if (before) *before = start;
    if (writes > 0) {
      if (point == TGiveUpPoint::NoRoom) {
        File->RoomUpTo = room;
      } else if (point == TGiveUpPoint::JournalGrowth) {
        Journal->AllowedWrites = 1;
      } else {
        File->CutMode = TFaultFile::Mode::Fail;
        File->Once = once;
        const int at[] = {0, 1, writes / 2, writes - 1};
        File->AllowedWrites = start + at[static_cast<int>(point)];
      }
    }
    try {
      Session->Commit(false);
    } catch (const ECrvException&) {
      return true;
    }
    return false;
  }
  void Heal() {
    File->CutMode = TFaultFile::Mode::None;
    File->RoomUpTo = -1;
    Journal->AllowedWrites = -1;
  }
};

std::vector<long long> Range(long long first, long long last) {
  std::vector<long long> ids;
  for (long long id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

// The ids in order (rows added after others were deleted may sit in the space those left).
std::vector<long long> Sorted(std::vector<long long> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The child: gives its commit up and ends without a word to the file.
[[noreturn]] void GiveUpAndExit(const UnicodeString& path, TGiveUpPoint point, int writes, TGiverKind kind) {
  try {
    TGiver giver(path, kind);
    if (!giver.Rows) std::_Exit(40);
    std::_Exit(giver.Commit(point, writes, false) ? kGaveUp : 41);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the giver failed: %s\n", e.what());
  }
  std::_Exit(30);
}

bool RunGiverThatExits(const UnicodeString& path, TGiveUpPoint point, int writes, TGiverKind kind) {
#ifdef _WIN32
  const std::string value = std::to_string(static_cast<int>(point)) + ";" + std::to_string(writes) + ";" +
                            std::to_string(static_cast<int>(kind)) + ";" + fw::ToUtf8(path);
  return fw::testing::RunTestChild("CrvCommitJournalChild.Giver", kGiverVariable, value, 200000) == kGaveUp;
#else
  const pid_t pid = fw::testing::ForkBoundChild();
  EXPECT_GE(pid, 0);
  if (pid < 0) return false;
  if (pid == 0) GiveUpAndExit(path, point, writes, kind);
  int status = 0;
  EXPECT_TRUE(fw::testing::WaitForChild(pid, status)) << "the giver did not end";
  return WIFEXITED(status) && WEXITSTATUS(status) == kGaveUp;
#endif
}

// A commit that fails part-way on its database file or its journal (a full disk), after it
// wrote pages in place, leaves the file as it was before the commit: consistent at once, no
// journal left to play, and every committed row readable without repair. Then a rollback
// keeps the rows before and the session commits again, a second attempt once the disk has
// room commits the whole transaction, and a process that just ends leaves the rows before.
// Single-user, exclusive (the program's own writer) and multi-user.
TEST(CrvCommitJournal, ACommitGivenUpAfterItWroteLeavesTheFileAsItWas) {
  os::testing::TempDir dir;
  TEngine engine;
  const UnicodeString base = dir / u"base.crv";
  CreateRows(base);
  {
    auto session = NewSession(base, nullptr);
    session->SetConnected(true);
    {
      TRows rows(*session);
      session->StartTransaction();
      for (long long id = 1; id <= kKeptRows; ++id) ASSERT_EQ(rows.Insert(id), 0);
      session->Commit(false);
    }
    session->SetConnected(false);
  }
  const std::vector<Byte> baseBytes = FileBytes(base);
  enum class TAfter { Rollback, Retry, Exit };
  const std::pair<TGiveUpPoint, const char*> points[] = {{TGiveUpPoint::Mark, "mark"},
                                                         {TGiveUpPoint::FirstPage, "first page"},
                                                         {TGiveUpPoint::MiddlePage, "middle page"},
                                                         {TGiveUpPoint::LastHeader, "last header"},
                                                         {TGiveUpPoint::JournalGrowth, "journal growth"},
                                                         {TGiveUpPoint::NoRoom, "no room"}};
  const std::pair<TAfter, const char*> afters[] = {
      {TAfter::Rollback, "rollback"}, {TAfter::Retry, "retry"}, {TAfter::Exit, "exit"}};
  const std::vector<long long> kept = Upto(kKeptRows);
  const std::vector<long long> whole = Range(kDropped + 1, kKeptRows + kAdded);
  int round = 0;
  const std::pair<TGiverKind, const char*> kinds[] = {
      {TGiverKind::Single, "single-user"}, {TGiverKind::Exclusive, "exclusive"}, {TGiverKind::Multi, "multi-user"}};
  for (const auto& [kind, how] : kinds) {
    // The database writes of the commit when nothing fails.
    int writes = 0;
    {
      const UnicodeString probe = dir / (u"probe" + fw::IntToStr(round++) + u".crv");
      WriteBytes(probe, baseBytes);
      TGiver giver(probe, kind);
      ASSERT_NE(giver.Rows, nullptr);
      int before = 0;
      ASSERT_FALSE(giver.Commit(TGiveUpPoint::Mark, 0, true, &before));
      writes = giver.File->Writes - before;
      ASSERT_GE(writes, 6);
    }
    for (const bool once : {true, false})
      for (const auto& [point, where] : points)
        for (const auto& [after, then] : afters) {
          // A process that ends does so with the disk still full (every later write fails);
          // the others meet such a disk as the program's own writer.
          if (after == TAfter::Exit ? once : !once && kind != TGiverKind::Exclusive) continue;
          // No room is the same disk whatever once says: one round of it, the process that
          // ends included.
          if (point == TGiveUpPoint::NoRoom && !once && after != TAfter::Exit) continue;
          SCOPED_TRACE(std::string(how) + ", " + where + ", " + then + (once ? "" : ", the disk stays full"));
          const UnicodeString path = dir / (u"case" + fw::IntToStr(round++) + u".crv");
          WriteBytes(path, baseBytes);
          std::vector<long long> expected = kept;
          if (after == TAfter::Exit) {
            // The next open sets the file back.
            ASSERT_TRUE(RunGiverThatExits(path, point, writes, kind));
          } else {
            TGiver giver(path, kind);
            ASSERT_NE(giver.Rows, nullptr);
            int before = 0;
            ASSERT_TRUE(giver.Commit(point, writes, once, &before));
            if (point == TGiveUpPoint::JournalGrowth) {
              ASSERT_GE(giver.File->Writes - before, 2);
            }
            // (An exclusive giver's file cannot be read beside it: it is checked once closed.)
            if (kind != TGiverKind::Exclusive && (once || point == TGiveUpPoint::JournalGrowth)) {
              // Taken back at once: another process finds the file consistent, nothing to play.
              EXPECT_EQ(CommitMark(FileBytes(path)).second, 2);
              TCrvCommitJournal::TContent content;
              EXPECT_FALSE(TCrvCommitJournal::Read(JournalOf(path), content));
            }
            // A rollback goes through on a disk that is still full, the file once set back.
            if (after != TAfter::Rollback || point != TGiveUpPoint::NoRoom) giver.Heal();
            if (after == TAfter::Rollback) {
              EXPECT_NO_THROW(giver.Session->Rollback());
              giver.Heal();
              EXPECT_EQ(Sorted(giver.Rows->Ids()), kept);
              // The session goes on from the file as it is.
              giver.Session->StartTransaction();
              for (long long id = kKeptRows + 1; id <= kKeptRows + 10; ++id) ASSERT_EQ(giver.Rows->Insert(id), 0);
              giver.Session->Commit(false);
              expected = Upto(kKeptRows + 10);
            } else {
              giver.Session->Commit(false);
              expected = whole;
            }
            EXPECT_EQ(Sorted(giver.Rows->Ids()), expected);
          }
          bool needsRepair = true;
          EXPECT_EQ(Sorted(RowsOf(path, true, needsRepair)), expected);
          EXPECT_FALSE(needsRepair);
          EXPECT_EQ(CommitMark(FileBytes(path)).second, 2);
          if (HasFatalFailure()) return;
        }
  }
}

// The value a child test is handed in the variable named; empty in the test program run
// by itself.
std::string ChildValue(const char* variable) {
#ifdef _WIN32
  const UnicodeString name = fw::FromUtf8(variable);
  const wchar_t* raw = _wgetenv(reinterpret_cast<const wchar_t*>(name.c_str()));
  return raw ? fw::ToUtf8(UnicodeString(reinterpret_cast<const char16_t*>(raw))) : std::string();
#else
  const char* raw = std::getenv(variable);
  return raw ? raw : "";
#endif
}

// A child's value of three fields and a file name, split at its first three ';' (the file
// name may hold more); the child ends with 32 when there are fewer.
std::vector<std::string> ChildParts(const std::string& value) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = value.find(';', at);
    if (end == std::string::npos) std::_Exit(32);
    parts.push_back(value.substr(at, end - at));
    at = end + 1;
  }
  parts.push_back(value.substr(at));
  return parts;
}

// The other process of the test above: discards the journal named.
TEST(CrvCommitJournalChild, Discarder) {
  const std::string value = ChildValue(kDiscarderVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of AJournalKeptOpenByAnotherProcessIsEmptiedNotRemoved";
  std::_Exit(TCrvCommitJournal::Discard(fw::FromUtf8(value)) ? 0 : 1);
}

// A writer of ConnectedReadersNeverSeeTheRowsOfAWriterThatDiedInItsCommit and of
// TheJournalOfACopyAtTheSameCounterIsNeverPlayedBack in a process of its own
// ("first;killAt;encrypted;file", encrypted 1 or 0).
TEST(CrvCommitJournalChild, Writer) {
  const std::string value = ChildValue(kWriterVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of the tests of writers that die in their commit";
  const std::vector<std::string> parts = ChildParts(value);
  CrvInitEngineDatabases();
  WriteAndDie(fw::FromUtf8(parts[3]), std::stoll(parts[0]), std::stoi(parts[1]), parts[2] == "1");
}

// The child of ACommitGivenUpAfterItWroteLeavesTheFileAsItWas ("point;writes;kind;file").
TEST(CrvCommitJournalChild, Giver) {
  const std::string value = ChildValue(kGiverVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of ACommitGivenUpAfterItWroteLeavesTheFileAsItWas";
  const std::vector<std::string> parts = ChildParts(value);
  CrvInitEngineDatabases();
  GiveUpAndExit(fw::FromUtf8(parts[3]), static_cast<TGiveUpPoint>(std::stoi(parts[0])), std::stoi(parts[1]),
                static_cast<TGiverKind>(std::stoi(parts[2])));
}

}  // namespace
}  // namespace crv::testing::journal
