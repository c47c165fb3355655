// Table operations that take many commits (a restructure by ALTER TABLE, a table made by
// SELECT ... INTO, a table copy) in another process that is killed part-way: the next open
// finds the table whole under its name, in its old layout or in its new one, the new table
// whole or absent, and nothing left of the work. The other process is a real one: the test
// program runs itself again with only the child test below, which opens the file, runs
// one operation and is killed at the given write to the database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/CrvTableCopy.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/tests/CrvFaultFile.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StringLists.h"
#include "framework/rtl/SysUtils.h"

// After the engine's headers: it brings the platform's process functions.
#include "framework/os/tests/RunTestChild.h"

namespace crv::testing {
// Named: the test files are built together, and their unnamed namespaces are one.
namespace rebuild_killed {

// "file;kill at;multi-user (0/1);operation": what the child does.
constexpr char kChildVariable[] = "ALTROVO_SQL_KILLED_REBUILD";
constexpr int kChildDone = 10;
constexpr int kChildFailedOpen = 40;
constexpr int kChildFailedOperation = 41;
constexpr int kChildKilled = 66;
constexpr int kRows = 300;

struct TOperation {
  const char* Name;
  // An SQL statement, or "copy" for a table copy of big into big2 by the table component.
  const char* Text;
  // The table the operation makes (big itself when it rebuilds big).
  const char16_t* Made;
  // The layout of the table made: s's size, and whether it has the column n.
  int SizeOfS;
  bool HasN;
};

const TOperation kOperations[] = {
    {"modify", "ALTER TABLE big MODIFY (s VARCHAR(20))", u"big", 20, false},
    {"add", "ALTER TABLE big ADD (n INTEGER)", u"big", 8, true},
    {"select into", "SELECT * INTO big2 FROM big", u"big2", 8, false},
    {"copy", "copy", u"big2", 8, false},
};

std::string ChildValue() {
#ifdef _WIN32
  const wchar_t* raw = _wgetenv(L"ALTROVO_SQL_KILLED_REBUILD");
  return raw ? fw::ToUtf8(fw::UnicodeString(reinterpret_cast<const char16_t*>(raw))) : std::string();
#else
  const char* raw = std::getenv(kChildVariable);
  return raw ? std::string(raw) : std::string();
#endif
}

// Ends this process at once, as a kill from outside would.
[[noreturn]] void DieNow() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), kChildKilled);
#else
  raise(SIGKILL);
#endif
  std::_Exit(1);
}

// The writes to the database files of the child, counted once armed; the process dies at
// write KillAt (before it is done) when that is above 0.
long long gWrites = 0;
bool gArmed = false;
long long gKillAt = 0;

// The moments the armed child holds no lock of the file but those it took before its first
// write (its session slot; the source a copy holds open throughout), counted: at moment
// PauseAt (at each one for kPauseEverywhere) the child tells the test so through the file
// "<database>.paused" and waits for "<database>.go", which it takes away. Another process
// can do anything with the file then without waiting for this one.
constexpr long long kPauseEverywhere = -1;
std::map<std::pair<Int64, Int32>, int> gHeld;
long long gQuiet = 0;
long long gPauseAt = 0;
UnicodeString gPath;

void PauseHere() {
  WriteFileBytes(gPath + u".paused", {});
  while (!fw::os::FileExists(gPath + u".go")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fw::os::DeleteFile(gPath + u".go");
}

class TKillingFile : public TCrvDatabaseFile {
 protected:
  Int64 OsWriteAt(fw::os::FileHandle h, Int64 position, const void* buffer, Int32 count) override {
    if (gArmed && ++gWrites == gKillAt) DieNow();
    return TCrvDatabaseFile::OsWriteAt(h, position, buffer, count);
  }
  bool OsLock(fw::os::FileHandle h, Int64 position, Int32 count) override {
    const bool locked = TCrvDatabaseFile::OsLock(h, position, count);
    if (locked && gArmed && gWrites > 0) ++gHeld[{position, count}];
    return locked;
  }
  bool OsUnlock(fw::os::FileHandle h, Int64 position, Int32 count) override {
    const bool unlocked = TCrvDatabaseFile::OsUnlock(h, position, count);
    const auto held = gHeld.find({position, count});
    if (!unlocked || !gArmed || held == gHeld.end()) return unlocked;
    if (--held->second == 0) gHeld.erase(held);
    if (gHeld.empty() && (++gQuiet == gPauseAt || gPauseAt == kPauseEverywhere)) PauseHere();
    return unlocked;
  }
};

UnicodeString Text(const char* s) { return fw::FromUtf8(s); }

std::unique_ptr<TCrvDatabase> NewFileDatabase(const UnicodeString& name, const UnicodeString& path, bool multiUser) {
  auto db = std::make_unique<TCrvDatabase>(nullptr);
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(path);
  db->Password = u"pw";
  db->CipherID = 1;
  db->PageSize = 8192;
  db->MultiUser = multiUser;
  return db;
}

void Exec(TCrvDatabase& db, const UnicodeString& text) {
  TCrvQuery q(nullptr);
  q.SetSessionName(db.GetSessionName());
  q.SetDatabaseName(db.GetDatabaseName());
  q.SetSQLText(text);
  q.ExecSQL();
}

// Runs op on the file in the database component db: the SQL statement, or the copy.
void RunOperation(TCrvDatabase& db, const std::string& op) {
  if (op != "copy") {
    Exec(db, Text(op.c_str()));
    return;
  }
  TCrvTable big(nullptr);
  big.SetSessionName(db.GetSessionName());
  big.SetDatabaseName(db.GetDatabaseName());
  big.SetTableName(u"big");
  UnicodeString log;
  bool cont = true;
  big.CopyTable(u"big2", log, cont, UnicodeString(), UnicodeString(), false, false, true, 0, 100);
}

class CrvRebuildKilled : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterSelectStatement();
    RegisterDMLCommands();
    RegisterDDLCommands();
  }

  // The file with big (id, a, s VARCHAR(8)) of kRows rows, made once; its bytes.
  std::vector<Byte> MakeTemplate() {
    const UnicodeString path = Dir / u"template.crv";
    auto db = NewFileDatabase(u"template_db", path, false);
    db->CreateDatabase();
    db->Open();
    Exec(*db, u"CREATE TABLE big (id INTEGER, a INTEGER, s VARCHAR(8))");
    Exec(*db, u"START TRANSACTION");
    for (int id = 1; id <= kRows; ++id)
      Exec(*db, fw::Format(u"INSERT INTO big (id, a, s) VALUES (%d, %d, '%s')",
                           {id, id * 7 % 1000, Text(("s" + std::to_string(id % 9999)).c_str())}));
    Exec(*db, u"COMMIT");
    db->Close();
    return ReadFileBytes(path);
  }

  // The child on the file: true when it was killed, false when it ended the operation.
  bool RunChild(const UnicodeString& path, long long killAt, bool multiUser, const char* op, long long pauseAt = 0) {
    const std::string value = fw::ToUtf8(path) + ";" + std::to_string(killAt) + ";" + (multiUser ? "1" : "0") + ";" +
                              std::to_string(pauseAt) + ";" + op;
    const int code = fw::testing::RunTestChild("CrvRebuildKilledChild.RunsOneOperation", kChildVariable, value,
                                               fw::testing::kChildWaitMs);
#ifdef _WIN32
    const bool killed = code == kChildKilled;
#else
    const bool killed = code == -3;
#endif
    EXPECT_TRUE(killed || code == kChildDone) << "the child ended with " << code << " for " << value;
    return killed;
  }

  // The writes the operation makes when nobody kills it.
  long long WritesOf(const UnicodeString& path, const std::vector<Byte>& bytes, bool multiUser, const char* op) {
    WriteFileBytes(path, bytes);
    EXPECT_FALSE(RunChild(path, 0, multiUser, op));
    const std::vector<Byte> count = ReadFileBytes(path + u".writes");
    return std::atoll(std::string(count.begin(), count.end()).c_str());
  }

  // The file as a new open finds it: the tables, then big and the table made checked row
  // by row. Whether the operation took effect.
  bool CheckFile(const UnicodeString& path, const TOperation& op, int round) {
    auto db = NewFileDatabase(u"checking_db_" + fw::IntToStr(round), path, round % 3 == 0);
    db->Open();
    fw::TStringList names;
    db->GetTableNames(names);
    bool made = false;
    const UnicodeString madeName = op.Made;
    for (Int32 i = 0; i < names.Count(); ++i) {
      const UnicodeString name = fw::UpperCase(names[i]);
      if (name == fw::UpperCase(madeName)) made = true;
      EXPECT_TRUE(name == u"BIG" || name == fw::UpperCase(madeName)) << "left behind: " << fw::ToUtf8(names[i]);
    }
    bool changed = made;
    CheckTable(*db, u"big", false, 8, false);
    if (madeName == u"big") {
      TCrvTable big(nullptr);
      big.SetDatabaseName(db->GetDatabaseName());
      big.SetTableName(u"big");
      big.Open();
      fw::TField* s = big.FindField(u"s");
      changed = (s && s->Size() != 8) || big.FindField(u"n") != nullptr;
      big.Close();
      if (changed) CheckTable(*db, u"big", false, op.SizeOfS, op.HasN);
    } else if (made) {
      CheckTable(*db, madeName, true, op.SizeOfS, op.HasN);
    }
    db->Close();
    return changed;
  }

  // Every row of the table, in the layout given when asked for (else the old one or the
  // new one, as the table has it).
  void CheckTable(TCrvDatabase& db, const UnicodeString& name, bool checkLayout, int sizeOfS, bool hasN) {
    TCrvTable table(nullptr);
    table.SetDatabaseName(db.GetDatabaseName());
    table.SetTableName(name);
    table.Open();
    fw::TField* id = table.FindField(u"id");
    fw::TField* a = table.FindField(u"a");
    fw::TField* s = table.FindField(u"s");
    fw::TField* n = table.FindField(u"n");
    ASSERT_TRUE(id && a && s) << fw::ToUtf8(name);
    if (checkLayout) {
      EXPECT_EQ(s->Size(), sizeOfS) << fw::ToUtf8(name);
      EXPECT_EQ(n != nullptr, hasN) << fw::ToUtf8(name);
    }
    EXPECT_EQ(table.RecordCount(), kRows) << fw::ToUtf8(name);
    std::vector<bool> seen(kRows + 1, false);
    int wrong = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      const Int32 key = id->AsInteger();
      const bool fits = key >= 1 && key <= kRows && !seen[key] && a->AsInteger() == key * 7 % 1000 &&
                        s->AsString() == Text(("s" + std::to_string(key % 9999)).c_str()) && (!n || n->IsNull());
      if (fits) seen[key] = true;
      if (!fits) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << fw::ToUtf8(name);
    table.Close();
  }
};

// The child is killed at a write spread over the whole operation in one round and at one
// of its last writes (where the new table takes its name, the very last one first) in the
// next; each operation is
// killed in turn, by a process that shares the file and by one that writes it alone.
TEST_F(CrvRebuildKilled, AnOperationKilledAnywhereLeavesEveryTableWholeAndNothingBehind) {
  const std::vector<Byte> bytes = MakeTemplate();
  const UnicodeString path = Dir / u"work.crv";
  constexpr int kOps = static_cast<int>(std::size(kOperations));
  // Counted for a process that writes the file alone; one that shares it writes about as
  // often (a kill planned past its end finds the operation done, which is checked too).
  std::vector<long long> writes;
  for (const TOperation& op : kOperations) writes.push_back(WritesOf(path, bytes, false, op.Text));
  if (HasFailure()) return;
  for (int k = 0; k < kOps; ++k) ASSERT_GT(writes[k], 100) << kOperations[k].Name;
  int killed = 0, changed = 0;
  // At least each operation killed in the middle and at its end once.
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(6), 2 * kOps, 400);
  while (rounds.Next()) {
    const int round = rounds.Round();
    const TOperation& op = kOperations[round % kOps];
    const int turn = round / kOps;
    const bool multiUser = (round / (2 * kOps)) % 2 == 1;
    const long long total = writes[round % kOps];
    long long killAt = 0;
    if (turn % 2 == 0)
      killAt = 1 + static_cast<long long>(static_cast<double>(total) * std::fmod(0.5 + 0.618034 * turn, 1.0));
    else
      // From the very last write back, one write further each time: the switch to the new
      // table is a handful of writes at the end, and a kill in any of them is what shows a
      // switch that takes more than one commit.
      killAt = total - (turn / 2) % 60;
    if (killAt < 1) killAt = 1;
    SCOPED_TRACE(std::string(op.Name) + (multiUser ? " multi-user" : " alone") + ", killed at write " +
                 std::to_string(killAt) + " of " + std::to_string(total));
    WriteFileBytes(path, bytes);
    if (RunChild(path, killAt, multiUser, op.Text)) ++killed;
    if (HasFailure()) return;
    if (CheckFile(path, op, round)) ++changed;
    if (HasFailure()) return;
  }
  EXPECT_GT(killed, 0);
  std::printf("%d rounds, %d killed, %d with the operation done\n", rounds.Rounds(), killed, changed);
}

// The file a database opened through UseFaultFiles writes last; its writes are cut by hand.
TFaultFile* gFaultFile = nullptr;

// Database files opened from here on write through a TFaultFile until the engine is
// registered again.
void UseFaultFiles() {
  SetDiskDatabaseFactory([](TCrvLocalSession& session) {
    TCrvDatabaseData* data = NewDiskDatabaseData(session);
    static_cast<TCrvDiskDatabaseData*>(data)->DatabaseFileFactory = [] {
      auto file = std::make_unique<TFaultFile>();
      gFaultFile = file.get();
      return std::unique_ptr<TCrvDatabaseFile>(std::move(file));
    };
    return data;
  });
}

// A write that fails once (with its retry) anywhere in the last writes of an operation,
// where the new table takes the name and the old one goes: the operation tells of the
// failure exactly when the table is still the old one, in this process and at the next
// open, which finds it whole and nothing left behind.
TEST_F(CrvRebuildKilled, AnOperationWhoseWriteFailsSaysSoExactlyWhenTheTableStaysAsItWas) {
  const std::vector<Byte> bytes = MakeTemplate();
  const UnicodeString path = Dir / u"failing.crv";
  UseFaultFiles();
  fw::TFinally restore([] {
    CrvRegisterDiskEngine();
    gFaultFile = nullptr;
  });
  // The writes of a run cut at write allowed (none when below 0); true when the operation
  // reported success.
  int writes = 0;
  auto run = [&](const TOperation& op, bool multiUser, int allowed, int round) {
    WriteFileBytes(path, bytes);
    auto db = NewFileDatabase(u"failing_db_" + fw::IntToStr(round), path, multiUser);
    db->Open();
    TFaultFile* file = gFaultFile;
    file->Writes = 0;
    file->Once = true;
    if (allowed >= 0) {
      file->CutMode = TFaultFile::Mode::Fail;
      file->AllowedWrites = allowed;
    }
    bool done = true;
    try {
      RunOperation(*db, op.Text);
    } catch (const fw::Exception&) {
      done = false;
    }
    writes = file->Writes;
    file->CutMode = TFaultFile::Mode::None;
    // A table made and dropped after it writes the list this process holds: the operation
    // is still in it exactly when it was done.
    Exec(*db, u"CREATE TABLE later_one (x INTEGER)");
    Exec(*db, u"DROP TABLE later_one");
    // This process sees what it was told, and the rows.
    fw::TStringList names;
    db->GetTableNames(names);
    EXPECT_EQ(names.IndexOf(u"big2") >= 0, done && UnicodeString(op.Made) == u"big2");
    // Nothing of the work is left for the next open to find.
    EXPECT_EQ(names.Count(), done && UnicodeString(op.Made) == u"big2" ? 2 : 1);
    TCrvTable big(nullptr);
    big.SetDatabaseName(db->GetDatabaseName());
    big.SetTableName(u"big");
    big.Open();
    EXPECT_EQ(big.FindField(u"s")->Size(), done && UnicodeString(op.Made) == u"big" ? op.SizeOfS : 8);
    EXPECT_EQ(big.RecordCount(), kRows);
    big.Close();
    db->Close();
    return done;
  };
  const TOperation& modify = kOperations[0];
  const TOperation& copy = kOperations[3];
  const int modifyWrites = (run(modify, false, -1, 0), writes);
  const int copyWrites = (run(copy, false, -1, 1), writes);
  ASSERT_GT(modifyWrites, 20);
  ASSERT_GT(copyWrites, 20);
  int failed = 0;
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(4), 12, 120);
  while (rounds.Next()) {
    const int round = rounds.Round();
    const TOperation& op = round % 2 == 0 ? modify : copy;
    const bool multiUser = (round / 2) % 2 == 1;
    const int allowed = (round % 2 == 0 ? modifyWrites : copyWrites) - 1 - round / 2 % 30;
    SCOPED_TRACE(std::string(op.Name) + (multiUser ? " multi-user" : " alone") + ", write " +
                 std::to_string(allowed + 1) + " fails");
    const bool done = run(op, multiUser, allowed, round + 2);
    if (!done) ++failed;
    EXPECT_EQ(CheckFile(path, op, round), done);
    if (HasFailure()) return;
  }
  EXPECT_GT(failed, 0);
  std::printf("%d rounds, %d with the operation failed\n", rounds.Rounds(), failed);
}

// A rename of the table or of a column whose commit fails at any write leaves the old
// names, also in what this process holds and writes with its next change of the list.
TEST_F(CrvRebuildKilled, ARenameWhoseCommitFailsLeavesTheOldNames) {
  struct TCase {
    const char16_t* Sql;
    const char16_t* Table;  // the table's name once done
    const char16_t* Column;  // the column s's name once done
  };
  const TCase cases[] = {
      {u"ALTER TABLE big RENAME TO big3", u"BIG3", u"s"},
      {u"ALTER TABLE big RENAME COLUMN s TO t", u"BIG", u"t"},
  };
  const std::vector<Byte> bytes = MakeTemplate();
  const UnicodeString path = Dir / u"renaming.crv";
  UseFaultFiles();
  fw::TFinally restore([] {
    CrvRegisterDiskEngine();
    gFaultFile = nullptr;
  });
  int round = 0;
  for (const TCase& c : cases) {
    int writes = -1;
    for (int cut = -1; cut == -1 || cut < writes; ++cut, ++round) {
      SCOPED_TRACE(fw::ToUtf8(c.Sql) + ", write " + std::to_string(cut + 1) + " fails");
      WriteFileBytes(path, bytes);
      auto db = NewFileDatabase(u"renaming_db_" + fw::IntToStr(round), path, false);
      db->Open();
      gFaultFile->Writes = 0;
      gFaultFile->Once = true;
      if (cut >= 0) {
        gFaultFile->CutMode = TFaultFile::Mode::Fail;
        gFaultFile->AllowedWrites = cut;
      }
      bool done = true;
      try {
        Exec(*db, c.Sql);
      } catch (const fw::Exception&) {
        done = false;
      }
      if (cut < 0) writes = gFaultFile->Writes;
      gFaultFile->CutMode = TFaultFile::Mode::None;
      Exec(*db, u"CREATE TABLE later_one (x INTEGER)");
      Exec(*db, u"DROP TABLE later_one");
      const UnicodeString table = done ? UnicodeString(c.Table) : UnicodeString(u"BIG");
      const UnicodeString column = done ? UnicodeString(c.Column) : UnicodeString(u"s");
      // Here, then at the next open.
      for (int open = 0; open < 2; ++open) {
        std::unique_ptr<TCrvDatabase> again;
        if (open == 1) {
          db->Close();
          again = NewFileDatabase(u"renamed_db_" + fw::IntToStr(round), path, false);
          again->Open();
        }
        TCrvDatabase& in = open == 0 ? *db : *again;
        fw::TStringList names;
        in.GetTableNames(names);
        ASSERT_EQ(names.Count(), 1);
        EXPECT_EQ(fw::UpperCase(names[0]), table);
        TCrvTable t(nullptr);
        t.SetDatabaseName(in.GetDatabaseName());
        t.SetTableName(table);
        t.Open();
        EXPECT_NE(t.FindField(column), nullptr);
        EXPECT_EQ(t.RecordCount(), kRows);
        t.Close();
      }
    }
    EXPECT_GT(writes, 0);
  }
}

// Makes a table under name in the database as a copy, import or restructure makes its new
// table: marked as unfinished, by the session of the database component.
void MakeMarkedTable(TCrvDatabase& db, const UnicodeString& name) {
  TCrvTable made(nullptr);
  made.SetSessionName(db.GetSessionName());
  made.SetDatabaseName(db.GetDatabaseName());
  made.SetTableName(name);
  made.FieldDefs()->Add(u"id", fw::ftInteger, 0, false);
  made.MarksUnfinished = true;
  made.CreateTable();
}

// What an open drops: only a table made unfinished under the name it still has, whose
// maker is gone. A user's table named as such a table is never dropped; one whose maker is
// still connected through another handle (its slot held), or that a session of this
// process is filling, stays until a later open finds its maker gone.
TEST_F(CrvRebuildKilled, AnOpenDropsOnlyAnUnfinishedTableWhoseMakerIsGone) {
  const UnicodeString path = Dir / u"left.crv";
  auto db = NewFileDatabase(u"left_db", path, true);
  db->CreateDatabase();
  db->Open();
  for (const char16_t* name : {u"UNFINISHED_big", u"UNFINISHED_big_{1}", u"big", u"UNFINISHED__{00000000-0000-0000-0000-000000000000}"})
    EXPECT_FALSE(IsUnfinishedTableName(name)) << fw::ToUtf8(name);
  Exec(*db, u"CREATE TABLE big (id INTEGER)");
  const UnicodeString left = UnfinishedTableName(u"big");      // its maker disconnects
  const UnicodeString held = UnfinishedTableName(u"big");      // open here, as while filled
  const UnicodeString users = UnfinishedTableName(u"big");     // a user's table, no mark
  const UnicodeString renamed = UnfinishedTableName(u"big");   // a user's table renamed so
  const UnicodeString marked = UnfinishedTableName(u"other");  // made under another name
  const UnicodeString alive = UnfinishedTableName(u"big");     // its maker stays connected
  for (const UnicodeString& name : {left, held, users, renamed, marked, alive}) ASSERT_TRUE(IsUnfinishedTableName(name));
  MakeMarkedTable(*db, left);
  Exec(*db, u"CREATE TABLE \"" + users + u"\" (id INTEGER)");
  Exec(*db, u"CREATE TABLE plain (id INTEGER)");
  Exec(*db, u"RENAME TABLE plain TO \"" + renamed + u"\"");
  MakeMarkedTable(*db, u"marked_first");
  Exec(*db, u"RENAME TABLE marked_first TO \"" + marked + u"\"");
  db->Close();

  if (!Alpha) {
    Alpha = std::make_unique<TCrvSession>(nullptr);
    Alpha->SetSessionName(u"Alpha");
  }
  auto maker = NewFileDatabase(u"left_maker_db", path, true);
  maker->SetSessionName(u"Alpha");
  maker->Open();
  MakeMarkedTable(*maker, alive);

  db->Open();
  MakeMarkedTable(*db, held);
  TCrvTable filling(nullptr);
  filling.SetDatabaseName(db->GetDatabaseName());
  filling.SetTableName(held);
  filling.Open();
  const auto namesAfterOpen = [&](TCrvDatabase& opened) {
    opened.Close();
    opened.Open();
    fw::TStringList names;
    opened.GetTableNames(names);
    std::vector<UnicodeString> list;
    for (Int32 i = 0; i < names.Count(); ++i) list.push_back(names[i]);
    return list;
  };
  const auto has = [](const std::vector<UnicodeString>& list, const UnicodeString& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  auto other = NewFileDatabase(u"left_other_db", path, true);
  other->Open();
  std::vector<UnicodeString> names = namesAfterOpen(*other);
  EXPECT_FALSE(has(names, left));
  for (const UnicodeString& name : {held, users, renamed, marked, alive, UnicodeString(u"big")})
    EXPECT_TRUE(has(names, name)) << fw::ToUtf8(name);
  filling.Close();
  maker->Close();
  names = namesAfterOpen(*other);
  EXPECT_FALSE(has(names, held));
  EXPECT_FALSE(has(names, alive));
  for (const UnicodeString& name : {users, renamed, marked, UnicodeString(u"big")})
    EXPECT_TRUE(has(names, name)) << fw::ToUtf8(name);
  other->Close();
  db->Close();
}

// The file keeps 255 bytes of a table's name: the unfinished table of a table whose name is
// near that length must still end in its whole GUID, or a leftover of it would never be
// known for one; an ALTER of such a table, and of tables whose names need quotes, works.
TEST_F(CrvRebuildKilled, TheUnfinishedTableOfALongNameIsStillKnownForOne) {
  for (const std::size_t length : {1, 205, 206, 230, 255, 300}) {
    const UnicodeString unfinished = UnfinishedTableName(UnicodeString(length, u'n'));
    EXPECT_LE(fw::os::WideToAnsi(unfinished).size(), 255u) << length;
    EXPECT_TRUE(IsUnfinishedTableName(unfinished)) << length;
  }
  const UnicodeString path = Dir / u"long.crv";
  auto db = NewFileDatabase(u"long_db", path, true);
  db->CreateDatabase();
  db->Open();
  const UnicodeString longName(250, u'l');
  for (const UnicodeString& name : {longName, UnicodeString(u"my big one"), UnicodeString(u"it's")}) {
    SCOPED_TRACE(fw::ToUtf8(name));
    const UnicodeString quoted = u"\"" + name + u"\"";
    Exec(*db, u"CREATE TABLE " + quoted + u" (id INTEGER, s VARCHAR(8))");
    Exec(*db, u"INSERT INTO " + quoted + u" (id, s) VALUES (1, 'one')");
    Exec(*db, u"ALTER TABLE " + quoted + u" MODIFY (s VARCHAR(20))");
    TCrvQuery q(nullptr);
    q.SetDatabaseName(db->GetDatabaseName());
    q.SetSQLText(u"SELECT s FROM " + quoted + u" WHERE id = 1");
    q.Open();
    EXPECT_EQ(q.FieldByName(u"s")->AsString(), u"one");
    q.Close();
  }
  // What a process killed in the long-named table's rebuild leaves.
  MakeMarkedTable(*db, UnfinishedTableName(longName));
  db->Close();
  db->Open();
  fw::TStringList names;
  db->GetTableNames(names);
  EXPECT_EQ(names.Count(), 3);
  for (Int32 i = 0; i < names.Count(); ++i) EXPECT_FALSE(names[i].starts_with(u"UNFINISHED_")) << fw::ToUtf8(names[i]);
  db->Close();
}

// Another process opens the file at every moment the operation's process holds no lock of
// it (its new table made and not yet open, filled and not yet switched, and every other
// such moment of each operation): the open must leave the table being made alone, and the
// operation ends whole.
TEST_F(CrvRebuildKilled, AnOpenByAnotherProcessMidOperationLeavesItsTableBeingMade) {
  const std::vector<Byte> bytes = MakeTemplate();
  const UnicodeString path = Dir / u"paused.crv";
  const UnicodeString paused = path + u".paused";
  constexpr int kOps = static_cast<int>(std::size(kOperations));
  int opens = 0;
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(6), kOps, 40);
  while (rounds.Next()) {
    const int round = rounds.Round();
    const TOperation& op = kOperations[round % kOps];
    SCOPED_TRACE(op.Name);
    WriteFileBytes(path, bytes);
    std::atomic<bool> ended{false};
    bool killed = true;
    std::thread child([&] {
      killed = RunChild(path, 0, true, op.Text, kPauseEverywhere);
      ended = true;
    });
    int moments = 0;
    for (;;) {
      while (!ended && !fw::os::FileExists(paused)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (ended) break;
      auto other = NewFileDatabase(u"other_db_" + fw::IntToStr(round) + u"_" + fw::IntToStr(moments), path, true);
      other->Open();
      other->Close();
      ++moments;
      // The child may still be closing the file it made.
      while (fw::os::FileExists(paused) && !fw::os::DeleteFile(paused))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      WriteFileBytes(path + u".go", {});
    }
    child.join();
    EXPECT_FALSE(killed);
    EXPECT_GT(moments, 1);
    if (HasFailure()) return;
    EXPECT_TRUE(CheckFile(path, op, round)) << "the operation did not take effect";
    if (HasFailure()) return;
    opens += moments;
  }
  std::printf("%d operations, %d opens beside them\n", rounds.Rounds(), opens);
}

// The other process: opens the file, arms the kill, runs the operation, ends.
class CrvRebuildKilledChild : public TCrvComponentLayer {};

TEST_F(CrvRebuildKilledChild, RunsOneOperation) {
  const std::string value = ChildValue();
  if (value.empty()) GTEST_SKIP() << "runs as the other process of CrvRebuildKilled";
  std::vector<std::string> fields;
  for (std::size_t at = 0, cut = 0; fields.size() < 5; at = cut + 1) {
    cut = fields.size() == 4 ? std::string::npos : value.find(';', at);
    fields.push_back(value.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
    if (cut == std::string::npos) break;
  }
  if (fields.size() != 5) std::_Exit(kChildFailedOpen);
  RegisterSelectStatement();
  RegisterDMLCommands();
  RegisterDDLCommands();
  SetDiskDatabaseFactory([](TCrvLocalSession& session) {
    TCrvDatabaseData* data = NewDiskDatabaseData(session);
    static_cast<TCrvDiskDatabaseData*>(data)->DatabaseFileFactory = [] { return std::make_unique<TKillingFile>(); };
    return data;
  });
  const UnicodeString path = fw::FromUtf8(fields[0]);
  auto db = NewFileDatabase(u"killed_db", path, fields[2] == "1");
  try {
    db->Open();
  } catch (const fw::Exception& e) {
    std::fprintf(stderr, "open: %s\n", fw::ToUtf8(e.Message()).c_str());
    std::_Exit(kChildFailedOpen);
  }
  gKillAt = std::atoll(fields[1].c_str());
  gPauseAt = std::atoll(fields[3].c_str());
  gPath = path;
  gArmed = true;
  try {
    RunOperation(*db, fields[4]);
  } catch (const fw::Exception& e) {
    std::fprintf(stderr, "%s: %s\n", fields[4].c_str(), fw::ToUtf8(e.Message()).c_str());
    std::_Exit(kChildFailedOperation);
  }
  gArmed = false;
  db->Close();
  if (gKillAt == 0 && gPauseAt == 0) {
    const std::string count = std::to_string(gWrites);
    WriteFileBytes(path + u".writes", std::vector<Byte>(count.begin(), count.end()));
  }
  std::_Exit(kChildDone);
}

}  // namespace rebuild_killed
}  // namespace crv::testing
