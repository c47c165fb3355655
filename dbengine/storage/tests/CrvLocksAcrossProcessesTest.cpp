// Session slots and table locks seen from another process: the test program runs itself
// again with only the child test below, which opens the same file, tries one thing and
// tells the outcome by its exit code. Each child is bounded in time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/storage/CrvSystemFiles.h"
#include "dbengine/storage/CrvTableLocks.h"
#include "dbengine/storage/tests/CrvTestDiskFile.h"
#include "framework/rtl/SysUtils.h"

// After the engine's headers: it brings the platform's process functions.
#include "framework/os/tests/RunTestChild.h"

namespace crv::testing::locks_across_processes {
namespace {

constexpr char kChildVariable[] = "ALTROVO_LOCKS_CHILD";

// Runs the child with "operation;table;path"; its exit code, or -1 when it did not end in
// time.
int RunChild(const std::string& operation, Int32 table, const UnicodeString& path) {
  return fw::testing::RunTestChild("CrvLocksChild.Act", kChildVariable,
                                   operation + ";" + std::to_string(table) + ";" + fw::ToUtf8(path));
}

TEST(CrvLocksAcrossProcesses, SlotsAndTableLocks) {
  TTestDiskFile disk(2);
  auto m = disk.Open();
  TCrvActiveSessionsFile slots(m.get());
  slots.Open(disk.SessionsFileStart);
  ASSERT_EQ(slots.ConnectSlot(), 0);
  ASSERT_EQ(slots.ConnectSlot(), 1);
  EXPECT_EQ(RunChild("slot", -1, disk.Path), 50);    // no slot left
  EXPECT_EQ(RunChild("single", -1, disk.Path), 20);  // somebody is connected
  slots.DisconnectSlot(1);
  EXPECT_EQ(RunChild("slot", -1, disk.Path), 11);  // the freed slot (given back at its exit)
  slots.DisconnectSlot(0);
  EXPECT_EQ(RunChild("single", -1, disk.Path), 10);

  const Int32 table = TTestDiskFile::CreateLocksFile(*m, 2);
  TCrvTableLocksFile creator(m.get());
  creator.OpenFile(table);
  TCrvDatabaseTableLockManager locks(2, m.get());
  ASSERT_TRUE(locks.LockTable(0, kCrvLockRead, 0, false, 1, 1, creator));
  EXPECT_EQ(RunChild("write", table, disk.Path), 20);
  EXPECT_EQ(RunChild("open", table, disk.Path), 10);
  ASSERT_TRUE(locks.UnlockTable(0, kCrvLockRead, false, false, creator));
  EXPECT_EQ(RunChild("write", table, disk.Path), 10);
}

// The other side of SlotsAndTableLocks: acts only in the process it starts.
TEST(CrvLocksChild, Act) {
#ifdef _WIN32
  const wchar_t* raw = _wgetenv(L"ALTROVO_LOCKS_CHILD");
  if (!raw) GTEST_SKIP() << "runs as the child of SlotsAndTableLocks";
  const std::string value = fw::ToUtf8(UnicodeString(reinterpret_cast<const char16_t*>(raw)));
#else
  const char* raw = std::getenv(kChildVariable);
  if (!raw) GTEST_SKIP() << "runs as the child of SlotsAndTableLocks";
  const std::string value = raw;
#endif
  const std::size_t first = value.find(';'), second = value.find(';', first + 1);
  const std::string operation = value.substr(0, first);
  const Int32 table = std::atoi(value.substr(first + 1, second - first - 1).c_str());
  const UnicodeString path = fw::FromUtf8(value.substr(second + 1));
  int code = 30;
  try {
    TCrvDiskPageManager m;
    bool multiUser = operation != "single", needsRepair = false, readOnly = false;
    m.OpenDatabase(path, TCrvPassword{}, multiUser, false, needsRepair, readOnly);
    m.MultiUser = multiUser;
    m.LockRetryCount = 3;
    m.LockRetryPause = 1;
    TCrvSystemDirectory directory(&m);
    directory.LoadDirectory();
    TCrvActiveSessionsFile slots(&m);
    slots.Open(directory.FindEntry(kCrvDirectoryActiveSessions));
    if (operation == "slot") {
      try {
        code = 10 + slots.ConnectSlot();
      } catch (const ECrvException& e) {
        code = e.NativeError == 20094 ? 50 : 31;
      }
    } else if (operation == "single") {
      code = slots.TryLockAllSlots() ? 10 : 20;
    } else {
      TCrvDatabaseTableLockManager locks(slots.GetSlotCount(), &m);
      TCrvTableLocksFile file(&m);
      file.OpenFile(table);
      const Byte kind = operation == "write" ? kCrvLockWrite : kCrvLockOpen;
      code = locks.LockTable(1, kind, 0, false, 2, 3, file) ? 10 : 20;
      if (code == 10) locks.UnlockTable(1, kind, false, false, file);
    }
  } catch (...) {
  }
  // Whatever the child holds goes with its handle.
  std::_Exit(code);
}

}  // namespace
}  // namespace crv::testing::locks_across_processes
