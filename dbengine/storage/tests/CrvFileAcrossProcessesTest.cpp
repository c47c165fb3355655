// One database file shared by processes: a writer in another process commits batches of
// records while a reader in a third process and one in this process read the table over
// and over; neither ever sees part of a batch. Then a writer that commits without end is
// killed at an arbitrary moment (most of its time goes into commits): the file still
// opens, says whether it needs repair, and holds every batch a reader had seen.
// The test program runs itself again with only the child tests below; every child is
// bounded in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDatabaseFile.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/SysUtils.h"

// After the engine's headers: it brings the platform's process functions.
#include "framework/os/tests/RunTestChild.h"

namespace crv::testing {
namespace {

constexpr char kWriterVariable[] = "ALTROVO_FILE_WRITER";
constexpr char kReaderVariable[] = "ALTROVO_FILE_READER";
constexpr char kOpenerVariable[] = "ALTROVO_FILE_OPENER";
constexpr char kKilledVariable[] = "ALTROVO_FILE_KILLED";
// Records a commit of the writers that are killed: several pages of records and BLOBs.
constexpr int kKillBatch = 40;
// Commits of a writer that is to be killed, should the kill not come (about 10 MB), and
// its exit code then.
constexpr int kMaxKilledCommits = 400;
constexpr int kWriterUnkilled = 21;
// The rounds of kills: as many as fit in the time, and at least the floor, however slow a
// loaded machine makes them: half of them killed by themselves inside a commit (at writes
// spread over it), half from outside. The floor's two kills inside a commit each leave a
// file that only its journal brings back. Every writer is a process started anew, slow under an
// emulator: there the floor alone takes the time.
constexpr int kKillRoundsFloor = 3;
constexpr auto kKillRoundsTime = std::chrono::seconds(3);
// Each of the processes that open the table while another commits opens it for as long as
// the time allows and at least the floor's number of times; the floor alone has opens meet
// commits, however slow a loaded machine makes them.
constexpr int kOpensFloor = 5;
constexpr int kOpensTimeMs = 3000;
// The bound of an opener process. Its sessions wait for a lock of the file up to this
// bound: four openers and a writer that commits without pause take the file's locks in
// turns, and on a loaded machine one of them may go without its turn for a long time.
// Only a lock held beyond this bound fails the test (as a hang).
constexpr int kOpenerLimitMs = 180000;
constexpr int kBatch = 20;
constexpr int kBatches = 12;

std::string Value(long long id) {
  std::string s(100 + static_cast<std::size_t>(id % 7) * 200, '\0');
  unsigned x = static_cast<unsigned>(id) * 2654435761u + 7;
  for (char& ch : s) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

std::unique_ptr<TCrvLocalSession> NewSession(const UnicodeString& path, const char16_t* name) {
  auto s = std::make_unique<TCrvLocalSession>();
  s->DatabaseName = u"Shared";
  s->DatabaseFileName = path;
  s->Password.Password = "shared secret";
  s->Password.CipherID = 1;
  s->PageSize = 8192;
  s->PagesPerExtent = 8;
  if (name) {
    s->MultiUser = true;
    s->SessionName = name;
  }
  return s;
}

// A new database file with one table of an integer key ID and a field DATA of the type.
void CreateTable(const UnicodeString& path, const char16_t* table, TCrvAdvancedFieldType dataType,
                 Word pageSize = 8192) {
  auto creator = NewSession(path, nullptr);
  creator->PageSize = pageSize;
  creator->MaxConnections = 6;
  creator->CreateDatabase();
  auto session = NewSession(path, u"Parent");
  session->SetConnected(true);
  TCrvFieldDefs fields;
  TCrvFieldDef* id = fields.Add();
  id->Name = "ID";
  id->SetDataType(adtInteger, 0);
  TCrvFieldDef* data = fields.Add();
  data->Name = "DATA";
  data->SetDataType(dataType, dataType == adtBlob ? 0 : 40);
  TCrvIndexDefs indexes;
  AddPrimaryKey(indexes, u"ID");
  TCrvLocalCursor maker(session.get());
  maker.TableName = table;
  maker.CreateTable(&fields, &indexes, nullptr);
  session->SetConnected(false);
}

// A file whose writes reach the disk in two parts a moment apart, a page's header (its
// change counter and check sum) first: a read beside one of them, which nothing kept out,
// finds the page torn far more often than beside a plain write.
class TSlowWriteFile : public TCrvDatabaseFile {
 protected:
  Int64 OsWriteAt(fw::os::FileHandle h, Int64 position, const void* buffer, Int32 count) override {
    const Int32 half = std::min(count / 2, 64);
    if (half == 0) return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
    const Int64 first = TCrvDatabaseFile::OsWriteAt(h, position, buffer, half);
    if (first != half) return first;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const Int64 second =
        TCrvDatabaseFile::OsWriteAt(h, position + half, static_cast<const Byte*>(buffer) + half, count - half);
    return second < 0 ? second : half + second;
  }
};

// A cursor on the table with a record buffer of its own.
struct TTable {
  TCrvLocalCursor Cursor;
  Byte* Buffer = nullptr;
  TTable(TCrvLocalSession& session, bool repair, const char16_t* name = u"Batches") : Cursor(&session) {
    Cursor.TableName = name;
    Cursor.RepairOnOpen = repair;
    Cursor.OpenTable(nullptr, nullptr, nullptr);
    Buffer = Cursor.AllocRecordBuffer();
    Cursor.CurrentRecord = Buffer;
  }
  ~TTable() {
    Cursor.CloseTable();
    MemoryManager.FreeAndNil(Buffer);
  }
  void Insert(long long id) {
    Cursor.InitRecordBuffer(Buffer, true);
    TCrvVariant v;
    v.SetAsLargeInt(id);
    Cursor.SetFieldValue(v, 0, nullptr, true);
    const std::string data = Value(id);
    fw::TStream* s = Cursor.OpenBlob(1, 0, true, false, nullptr);
    s->Write(data.data(), static_cast<Int64>(data.size()));
    Cursor.CloseBlob(1);
    Cursor.PostRecord(true);
    if (Cursor.LastResult != 0) throw ECrvException(99999, u"post failed");
  }
  // A record of two integers, posted on its own.
  void InsertPlain(long long id) {
    Cursor.InitRecordBuffer(Buffer, true);
    TCrvVariant v;
    v.SetAsLargeInt(id);
    Cursor.SetFieldValue(v, 0, nullptr, true);
    Cursor.SetFieldValue(v, 1, nullptr, true);
    Cursor.PostRecord(true);
    if (Cursor.LastResult != 0) throw ECrvException(99999, u"post failed");
  }
  // The highest id of the table, its BLOBs left unread.
  long long LastId() {
    long long last = 0;
    Cursor.SetToBegin();
    while (Cursor.GetRecord(grmNext) == grrOK) {
      TCrvVariant id;
      Cursor.GetFieldValue(id, 0, true);
      last = std::max<long long>(last, id.GetAsLargeInt());
    }
    return last;
  }
  // Every record: id -> whether its value is the one written.
  std::map<long long, bool> ReadAll() {
    std::map<long long, bool> rows;
    Cursor.SetToBegin();
    while (Cursor.GetRecord(grmNext) == grrOK) {
      TCrvVariant id;
      Cursor.GetFieldValue(id, 0, true);
      fw::TStream* s = Cursor.OpenBlob(1, 1, false, false, nullptr);
      std::string data;
      if (s) {
        data.resize(static_cast<std::size_t>(s->GetSize()));
        if (!data.empty()) s->Read(data.data(), static_cast<Int64>(data.size()));
      }
      Cursor.FreeBlobs(false);
      rows[id.GetAsLargeInt()] = s && data == Value(id.GetAsLargeInt());
    }
    return rows;
  }
};

// Whether the rows are whole batches 1 .. n with their values.
bool WholeBatches(const std::map<long long, bool>& rows, int batch = kBatch) {
  if (rows.size() % static_cast<std::size_t>(batch) != 0) return false;
  long long expected = 1;
  for (const auto& [id, good] : rows)
    if (id != expected++ || !good) return false;
  return true;
}

// The main header's commit counter and commit state (1 while a commit writes, or after one
// that was cut short; 2 otherwise); -1, -1 when it cannot be read.
std::pair<Int32, int> CommitMark(const UnicodeString& path) {
  const fw::os::FileHandle h = fw::os::FileCreate(path, fw::os::kGenericRead, fw::os::kShareRead | fw::os::kShareWrite,
                                                  fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile) return {-1, -1};
  Byte bytes[43] = {};
  const auto done = fw::os::FileReadAt(h, 0, bytes, sizeof bytes);
  fw::os::FileClose(h);
  if (done != static_cast<std::int64_t>(sizeof bytes)) return {-1, -1};
  const Int32 counter =
      static_cast<Int32>(bytes[38] | bytes[39] << 8 | bytes[40] << 16 | static_cast<unsigned>(bytes[41]) << 24);
  return {counter, bytes[42]};
}
int CommitState(const UnicodeString& path) { return CommitMark(path).second; }

struct TReads {
  long long Seen = 0;      // rows of the last whole read
  bool Violated = false;   // a read showed part of a batch
  bool CutShort = false;   // the last read met a commit that its writer never finished
};

// Reads the whole table under its read lock in a multi-user session, again and again until
// stop says so. A read that is not whole batches ends the reads: a violation, unless the
// file shows a commit cut short (allowed when a writer is killed).
TReads ReadUntil(const UnicodeString& path, const char16_t* name, const std::function<bool(long long)>& stop) {
  auto session = NewSession(path, name);
  session->SetConnected(true);
  TReads reads;
  for (;;) {
    // One read per commit: between commits the writer is left to work.
    const Int32 before = CommitMark(path).first;
    std::map<long long, bool> rows;
    {
      TTable table(*session, false);
      if (!table.Cursor.LockTable(1, 2250, true, false, 40)) continue;
      rows = table.ReadAll();
      table.Cursor.UnlockTable(1, true);
    }
    if (!WholeBatches(rows)) {
      reads.CutShort = CommitState(path) == 1;
      reads.Violated = !reads.CutShort;
      break;
    }
    reads.Seen = static_cast<long long>(rows.size());
    if (stop(reads.Seen)) break;
    while (CommitMark(path).first == before && !stop(reads.Seen)) std::this_thread::yield();
    if (stop(reads.Seen)) break;
  }
  session->SetConnected(false);
  return reads;
}

// The engine's databases for the length of a test.
struct TEngineDatabases {
  TEngineDatabases() { CrvInitEngineDatabases(); }
  ~TEngineDatabases() { CrvFreeEngineDatabases(); }
  TEngineDatabases(const TEngineDatabases&) = delete;
  TEngineDatabases& operator=(const TEngineDatabases&) = delete;
};

int RunChild(const char* test, const char* variable, const std::string& value, int timeoutMs) {
  return fw::testing::RunTestChild(test, variable, value, timeoutMs);
}

TEST(CrvFileAcrossProcesses, WriterAndReadersThenAKilledWriter) {
  fw::os::testing::TempDir dir;
  const UnicodeString path = dir / u"shared.crv";
  TEngineDatabases engine;
  CreateTable(path, u"Batches", adtBlob);
  const std::string file = fw::ToUtf8(path);
  const long long all = static_cast<long long>(kBatch) * kBatches;

  // A writer and two readers at once.
  std::atomic<bool> writerDone{false};
  auto writer = std::async(std::launch::async, [&] {
    const int code = RunChild("CrvFileChild.Writer", kWriterVariable, "batches;" + file, 120000);
    writerDone = true;
    return code;
  });
  auto reader = std::async(std::launch::async, [&] {
    return RunChild("CrvFileChild.Reader", kReaderVariable, file, 120000);
  });
  const TReads here = ReadUntil(path, u"Parent", [&](long long n) { return n == all || writerDone.load(); });
  EXPECT_FALSE(here.Violated);
  EXPECT_FALSE(here.CutShort);
  EXPECT_EQ(writer.get(), 10);
  EXPECT_EQ(reader.get(), 10);
  EXPECT_EQ(CommitState(path), 2);

  // A writer that never stops, killed while it writes.
  writerDone = false;
  auto endless = std::async(std::launch::async, [&] {
    const int code = RunChild("CrvFileChild.Writer", kWriterVariable, "endless;" + file, 2000);
    writerDone = true;
    return code;
  });
  const TReads reads = ReadUntil(path, u"Parent", [&](long long) { return writerDone.load(); });
  EXPECT_EQ(endless.get(), -1);  // ended from outside
  EXPECT_FALSE(reads.Violated);
  const long long seen = std::max(reads.Seen, all);

  auto session = NewSession(path, nullptr);
  session->SetConnected(true);
  std::map<long long, bool> rows;
  {
    TTable table(*session, session->NeedsRepair);
    rows = table.ReadAll();
  }
  // Every batch a reader saw is there with its values; without a repair to do, only whole
  // batches are.
  for (long long id = 1; id <= seen; ++id) {
    ASSERT_EQ(rows.count(id), 1u) << id;
    EXPECT_TRUE(rows[id]) << id;
  }
  if (!session->NeedsRepair) {
    EXPECT_TRUE(WholeBatches(rows));
  }
  session->SetConnected(false);
}

// Tables opened in other processes while one more commits a row at a time: an open that
// meets a commit waits for it and never reads the table's header half rewritten.
TEST(CrvFileAcrossProcesses, OpensBesideCommits) {
  fw::os::testing::TempDir dir;
  const UnicodeString path = dir / u"opens.crv";
  TEngineDatabases engine;
  CreateTable(path, u"Rows", adtInteger);
  const std::string file = fw::ToUtf8(path);
  const UnicodeString stop = path + u".stop";
  auto writer = std::async(std::launch::async,
                           [&] { return RunChild("CrvFileChild.Writer", kWriterVariable, "rows;" + file, 240000); });
  // The openers start once the writer commits.
  const Int32 start = CommitMark(path).first;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (CommitMark(path).first == start && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  constexpr int kOpeners = 4;
  std::vector<std::future<int>> openers;
  for (int i = 0; i < kOpeners; ++i)
    openers.push_back(std::async(std::launch::async, [&] {
      return RunChild("CrvFileChild.Opener", kOpenerVariable,
                      std::to_string(kOpensFloor) + ";" + std::to_string(kOpensTimeMs) + ";" + file, kOpenerLimitMs);
    }));
  std::vector<int> failures;
  for (auto& opener : openers) failures.push_back(opener.get());
  const fw::os::FileHandle h = fw::os::FileCreate(stop, fw::os::kGenericWrite, 0, fw::os::Disposition::CreateAlways);
  ASSERT_NE(h, fw::os::kInvalidFile);
  fw::os::FileClose(h);
  EXPECT_EQ(writer.get(), 10);
  // 10: every open succeeded; 20 + n: n opens failed.
  for (int code : failures) EXPECT_EQ(code, 10);
}

// Ends this process at once, as a kill from outside would.
[[noreturn]] void DieNow() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 1);
#else
  raise(SIGKILL);
#endif
  std::_Exit(1);
}

// A file whose process is killed in the middle of its given write (counted while armed): a
// part of that write (chosen by cut: whole 512-byte sectors, often whole 4 KB blocks)
// reaches the file first. Neither a kill nor a power cut splits a sector, so the header, in
// the file's first sector, is written whole or not at all. (A header torn inside, its
// change counter advanced but the commit not yet marked finished, cannot be told from a
// file cut in the next commit: the engine leaves such a file for repair.)
class TKillingFile : public TCrvDatabaseFile {
 public:
  TKillingFile(int killAt, unsigned cut) : killAt_(killAt), cut_(cut) {}
  bool Armed = false;

 protected:
  Int64 OsWriteAt(fw::os::FileHandle h, Int64 position, const void* buffer, Int32 count) override {
    if (Armed && killAt_ > 0 && ++writes_ == killAt_) {
      const Int32 unit = (cut_ & 1) ? 4096 : 512;
      const Int32 part = static_cast<Int32>(cut_ % (static_cast<unsigned>(count) + 1)) / unit * unit;
      if (part > 0) TCrvDatabaseFile::OsWriteAt(h, position, buffer, part);
      DieNow();
    }
    return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
  }

 private:
  int killAt_;
  unsigned cut_;
  int writes_ = 0;
};

// Commits transactions of kKillBatch records with BLOBs, continuing the ids of the table,
// until it is killed: at its write killAt of the file (none for 0) or from outside. Should
// no kill come, it ends after kMaxKilledCommits commits with kWriterUnkilled: a writer
// whose parent is slow to kill it never grows its file without end.
[[noreturn]] void KilledWriter(const UnicodeString& path, int killAt, unsigned cut) {
  try {
    auto session = NewSession(path, u"Writer");
    auto* data = dynamic_cast<TCrvDiskDatabaseData*>(session->FindOrCreateDatabaseData());
    if (!data) std::_Exit(40);
    TKillingFile* file = nullptr;
    data->DatabaseFileFactory = [&file, killAt, cut] {
      auto made = std::make_unique<TKillingFile>(killAt, cut);
      file = made.get();
      return made;
    };
    session->SetConnected(true);
    TTable table(*session, false);
    // The parent checks the rows the kills left; the writer only needs to know where to go
    // on (reading every BLOB again took seconds under an emulator once the file had grown).
    long long next = table.LastId() + 1;
    for (int commits = 0; commits < kMaxKilledCommits; ++commits) {
      session->StartTransaction();
      for (int i = 0; i < kKillBatch; ++i) table.Insert(next++);
      // The writes counted towards the kill are the commits' own.
      if (file) file->Armed = true;
      session->Commit(false);
      if (file) file->Armed = false;
    }
    std::_Exit(kWriterUnkilled);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the writer failed: %s\n", e.what());
  }
  std::_Exit(30);
}

// A writer killed at any point of its commits, by itself at a chosen write (which it
// leaves torn) or from outside at a random moment, again and again: every open after a
// kill gives back exactly the commits that were finished, reads all of them whole and
// finds the file consistent, with no journal left beside it.
TEST(CrvFileAcrossProcesses, KilledWritersLeaveTheLastCommit) {
  const char* more = std::getenv("ALTROVO_KILL_ROUNDS");
  fw::os::testing::TRoundBudget rounds(kKillRoundsTime, std::max(kKillRoundsFloor, more ? std::atoi(more) : 0));
  fw::os::testing::TempDir dir;
  TEngineDatabases engine;
  std::mt19937 random(20261214);
  UnicodeString path;
  std::size_t committed = 0;
  int cutCommits = 0;
  while (rounds.Next()) {
    const int round = rounds.Round();
    SCOPED_TRACE("round " + std::to_string(round));
    // A fresh file now and then keeps the reads after each kill short.
    if (round % 10 == 0) {
      path = dir / (u"killed" + fw::FromUtf8(std::to_string(round)) + u".crv");
      CreateTable(path, u"Batches", adtBlob);
      committed = 0;
    }
    const bool fromOutside = round % 2 == 1;
    // The floor's writers die at their first commit's second and third write, after the
    // file was marked as being written and before the commit ends; later ones anywhere.
    const int spread = 1 + static_cast<int>(random() % 30);
    const int killAt = fromOutside ? 0 : round < kKillRoundsFloor ? 2 + round / 2 : spread;
    const unsigned cut = random();
#ifdef _WIN32
    const std::string value = std::to_string(killAt) + ";" + std::to_string(cut) + ";" + fw::ToUtf8(path);
    const int code = RunChild("CrvFileChild.Killed", kKilledVariable, value,
                              fromOutside ? 600 + static_cast<int>(random() % 2000) : 120000);
    ASSERT_NE(code, 30);  // the writer failed on its own
    // Only a writer killed from outside may outrun its kill (then this round kills none).
    if (!fromOutside) {
      ASSERT_NE(code, kWriterUnkilled);
    }
#else
    const Int32 before = CommitMark(path).first;
    // The writer dies with this test, however the test ends (the case watch ends a hung
    // one at once; a fork takes no part of the watch along).
    const pid_t pid = fw::testing::ForkBoundChild();
    ASSERT_GE(pid, 0);
    if (pid == 0) KilledWriter(path, killAt, cut);
    int status = 0;
    if (fromOutside) {
      // Once the writer commits, a random moment later.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (CommitMark(path).first == before && waitpid(pid, &status, WNOHANG) == 0 &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      kill(pid, SIGKILL);
    }
    ASSERT_TRUE(fw::testing::WaitForChild(pid, status)) << "the writer did not end";
    // Only a writer killed from outside may outrun its kill (then this round kills none).
    const bool unkilled = fromOutside && WIFEXITED(status) && WEXITSTATUS(status) == kWriterUnkilled;
    ASSERT_TRUE(WIFSIGNALED(status) || unkilled) << "the writer ended by itself: " << WEXITSTATUS(status);
#endif
    if (CommitState(path) == 1) ++cutCommits;
    auto session = NewSession(path, nullptr);
    session->SetConnected(true);
    EXPECT_FALSE(session->NeedsRepair);
    std::map<long long, bool> rows;
    {
      TTable table(*session, false);
      rows = table.ReadAll();
    }
    session->SetConnected(false);
    ASSERT_TRUE(WholeBatches(rows, kKillBatch)) << rows.size() << " rows";
    ASSERT_GE(rows.size(), committed);
    committed = rows.size();
    EXPECT_EQ(CommitState(path), 2);
    EXPECT_FALSE(fw::os::FileExists(path + u"-journal"));
  }
  std::printf("%d rounds of kills, %d of them inside a commit\n", rounds.Rounds(), cutCommits);
}

std::string ChildValue(const char* variable) {
#ifdef _WIN32
  const std::wstring name(variable, variable + std::char_traits<char>::length(variable));
  const wchar_t* raw = _wgetenv(name.c_str());
  return raw ? fw::ToUtf8(UnicodeString(reinterpret_cast<const char16_t*>(raw))) : std::string();
#else
  const char* raw = std::getenv(variable);
  return raw ? std::string(raw) : std::string();
#endif
}

// The writer: kBatches transactions of kBatch records ("batches"), or more for ever
// ("endless"); 10 when done.
TEST(CrvFileChild, Writer) {
  const std::string value = ChildValue(kWriterVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of WriterAndReadersThenAKilledWriter";
  const std::size_t cut = value.find(';');
  const std::string mode = value.substr(0, cut);
  const bool endless = mode == "endless";
  const UnicodeString path = fw::FromUtf8(value.substr(cut + 1));
  int code = 30;
  try {
    CrvInitEngineDatabases();
    auto session = NewSession(path, u"Writer");
    if (mode == "rows") {
      auto* data = dynamic_cast<TCrvDiskDatabaseData*>(session->FindOrCreateDatabaseData());
      if (!data) std::_Exit(40);
      data->DatabaseFileFactory = [] { return std::make_unique<TSlowWriteFile>(); };
      // Beside the openers, its commits wait for the file's locks as long as they do.
      data->LockRetryCount = static_cast<Int32>(kOpenerLimitMs / kCrvLockRetryPause);
    }
    session->SetConnected(true);
    if (mode == "rows") {
      // One row a commit until told to stop (a file beside the database), with a pause
      // after each in which the others may take the table's read lock.
      TTable table(*session, false, u"Rows");
      for (long long id = 1; !fw::os::FileExists(path + u".stop"); ++id) {
        table.InsertPlain(id);
      }
    } else {
      TTable table(*session, false);
      long long next = static_cast<long long>(table.ReadAll().size()) + 1;
      for (int batch = 0; endless || batch < kBatches; ++batch) {
        session->StartTransaction();
        for (int i = 0; i < kBatch; ++i) table.Insert(next++);
        session->Commit(false);
      }
    }
    session->SetConnected(false);
    code = 10;
  } catch (...) {
  }
  std::_Exit(code);
}

// The child's value cut at its semicolons ("a;b;c": a, b, c); the last field keeps any
// semicolons of its own once count fields are had.
std::vector<std::string> ChildFields(const std::string& value, std::size_t count) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (fields.size() + 1 < count) {
    const std::size_t cut = value.find(';', at);
    if (cut == std::string::npos) break;
    fields.push_back(value.substr(at, cut - at));
    at = cut + 1;
  }
  fields.push_back(value.substr(at));
  fields.resize(count);
  return fields;
}

// Opens and closes the table of rows for the given time, and at least the given number of
// times ("floor;ms;file"); 10 when every open succeeded, 20 + the number of failed opens
// (at most 100) otherwise.
TEST(CrvFileChild, Opener) {
  const std::string value = ChildValue(kOpenerVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of OpensBesideCommits";
  const std::vector<std::string> fields = ChildFields(value, 3);
  int code = 30;
  try {
    const int floor = std::stoi(fields[0]);
    const std::chrono::milliseconds time(std::stoi(fields[1]));
    CrvInitEngineDatabases();
    auto session = NewSession(fw::FromUtf8(fields[2]), u"Opener");
    auto* data = dynamic_cast<TCrvDiskDatabaseData*>(session->FindOrCreateDatabaseData());
    if (!data) std::_Exit(40);
    data->LockRetryCount = static_cast<Int32>(kOpenerLimitMs / kCrvLockRetryPause);
    session->SetConnected(true);
    int failed = 0;
    for (fw::os::testing::TRoundBudget opens(time, floor); opens.Next();) {
      try {
        TTable table(*session, false, u"Rows");
      } catch (const ECrvException& e) {
        if (failed == 0) std::fprintf(stderr, "open failed: %s\n", e.what());
        ++failed;
      }
    }
    session->SetConnected(false);
    code = failed == 0 ? 10 : 20 + std::min(failed, 100);
  } catch (...) {
  }
  std::_Exit(code);
}

// A writer of KilledWritersLeaveTheLastCommit ("killAt;cut;file").
TEST(CrvFileChild, Killed) {
  const std::string value = ChildValue(kKilledVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of KilledWritersLeaveTheLastCommit";
  const std::vector<std::string> fields = ChildFields(value, 3);
  CrvInitEngineDatabases();
  KilledWriter(fw::FromUtf8(fields[2]), std::stoi(fields[0]), static_cast<unsigned>(std::stoul(fields[1])));
}

// A reader in a third process: 10 when every read up to the last batch was whole batches.
TEST(CrvFileChild, Reader) {
  const std::string value = ChildValue(kReaderVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of WriterAndReadersThenAKilledWriter";
  int code = 30;
  try {
    CrvInitEngineDatabases();
    const long long all = static_cast<long long>(kBatch) * kBatches;
      const TReads reads = ReadUntil(fw::FromUtf8(value), u"Reader", [&](long long n) { return n == all; });
    code = !reads.Violated && !reads.CutShort && reads.Seen == all ? 10 : 20;
  } catch (...) {
  }
  std::_Exit(code);
}

}  // namespace
}  // namespace crv::testing
