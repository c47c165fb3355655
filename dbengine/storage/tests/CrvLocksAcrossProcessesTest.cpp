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

// The platform's process functions come after the engine's headers, whose names some of
// its macros would take.
#ifdef _WIN32
#include "framework/vcl/Win.h"
#undef GetModuleFileName
#undef SetFileAttributes
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
extern char** environ;
#endif

namespace crv::testing {
namespace {

constexpr char kChildVariable[] = "ALTROVO_LOCKS_CHILD";

// Runs the child with "operation;table;path"; its exit code, or -1 when it did not end in
// time.
int RunChild(const std::string& operation, Int32 table, const UnicodeString& path) {
  const std::string filter = "--gtest_filter=CrvLocksChild.Act";
  const std::string value = operation + ";" + std::to_string(table) + ";" + fw::ToUtf8(path);
  constexpr int kTimeoutMs = 30000;
#ifdef _WIN32
  const std::wstring exe(reinterpret_cast<const wchar_t*>(fw::os::GetModuleFileName().c_str()));
  std::wstring command = L"\"" + exe + L"\" " + std::wstring(filter.begin(), filter.end());
  const UnicodeString wide = fw::FromUtf8(value);
  SetEnvironmentVariableW(L"ALTROVO_LOCKS_CHILD", reinterpret_cast<const wchar_t*>(wide.c_str()));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"ALTROVO_LOCKS_CHILD", nullptr);
  if (!started) return -2;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, kTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  } else {
    GetExitCodeProcess(pi.hProcess, &code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
#else
  std::string exe = "/proc/self/exe";
  std::string arg = filter;
  char* argv[] = {exe.data(), arg.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kChildVariable, sizeof kChildVariable - 1) != 0) env.emplace_back(*e);
  env.push_back(std::string(kChildVariable) + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -2;
  int status = 0;
  for (int waited = 0; waited < kTimeoutMs; waited += 5) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    const timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
#endif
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
}  // namespace crv::testing
