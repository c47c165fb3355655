// Runs this test program again with only one test of it, which hands a result back through
// its exit code: tests of locks and files as another process sees them. The child is given
// one value through an environment variable. Include it after the headers under test: it
// brings the platform's process functions, and some of their macros take common names.
// A child never outlives the test program that started it, however that ends (the case
// watch ends a hung one at once): under Windows it runs in a job that ends with this
// process's last handle to it; elsewhere the test main makes it die with the thread that
// started it (ALTROVO_TEST_PARENT names the parent, see cmake/testmain/TestMain.cpp).
#pragma once

#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

#ifdef _WIN32
#include "framework/vcl/Win.h"
#undef GetModuleFileName
#undef SetFileAttributes
#else
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>
extern char** environ;
#endif

namespace fw::testing {

// The name of the variable that tells a child test program which process started it: the
// child then dies with it.
inline constexpr char kTestParentVariable[] = "ALTROVO_TEST_PARENT";

#ifdef _WIN32
// The job of the children of this process: closed only when the process ends (its handles
// close then), which ends every child still in it. A child's own children leave it
// silently: only the child is bound to this process, not what the child starts (Wine's
// own background processes among them).
inline HANDLE ChildJob() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (!made) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      return static_cast<HANDLE>(nullptr);
    }
    return made;
  }();
  return job;
}

// Starts a process bound to this one (the command line is changed in place, as
// CreateProcessW may): it runs only once it is in the job, so that it can never outlive
// this process. False when it could not be started or bound.
// environment, when given, is the child's whole environment block (NAME=value strings, each
// ended by a zero, and one more zero at the end); otherwise it inherits this process's.
inline bool StartBoundProcess(const wchar_t* exe, std::wstring& command, const wchar_t* folder,
                              PROCESS_INFORMATION& pi, const std::wstring* environment = nullptr) {
  const HANDLE job = ChildJob();
  if (!job) return false;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  void* const block = environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr;
  if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | (environment ? CREATE_UNICODE_ENVIRONMENT : 0), block, folder, &si, &pi))
    return false;
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return false;
  }
  ResumeThread(pi.hThread);
  return true;
}

// How long a test waits for a child that should end by itself: far above the slowest child's
// time on a loaded machine, and below the case watch, so that a hung child is named by the
// case that waits for it instead of the whole program being ended as hung.
inline constexpr DWORD kChildWaitMs = 90000;

// Waits for count processes (all of them, or any one with all false) for at most timeoutMs.
// When the wait runs out, every one of them still running is ended, and the result is
// WAIT_TIMEOUT; a failed wait gives WAIT_FAILED.
inline DWORD WaitForChildren(const HANDLE* processes, DWORD count, bool all, DWORD timeoutMs = kChildWaitMs) {
  const DWORD got = WaitForMultipleObjects(count, processes, all ? TRUE : FALSE, timeoutMs);
  if (got == WAIT_TIMEOUT) {
    for (DWORD k = 0; k < count; ++k)
      if (WaitForSingleObject(processes[k], 0) == WAIT_TIMEOUT) {
        TerminateProcess(processes[k], 1);
        WaitForSingleObject(processes[k], 10000);
      }
  }
  return got;
}

// WaitForChildren for one process: true when it ended by itself within timeoutMs.
inline bool WaitForChild(HANDLE process, DWORD timeoutMs = kChildWaitMs) {
  return WaitForChildren(&process, 1, true, timeoutMs) == WAIT_OBJECT_0;
}
#endif

// The exit code of the test testName ("Suite.Name") run in a new process with variable set
// to value (UTF-8). -1 when it did not end within timeoutMs (it is then ended), -2 when it
// could not be started, -3 when it ended by a signal.
inline int RunTestChild(const std::string& testName, const char* variable, const std::string& value,
                        int timeoutMs = 30000) {
  const std::string filter = "--gtest_filter=" + testName;
#ifdef _WIN32
  const std::wstring exe(reinterpret_cast<const wchar_t*>(os::GetModuleFileName().c_str()));
  std::wstring command = L"\"" + exe + L"\" " + std::wstring(filter.begin(), filter.end());
  const std::wstring name(variable, variable + std::char_traits<char>::length(variable));
  const UnicodeString wide = FromUtf8(value);
  // The child gets this process's environment with its value added, in a block of its own:
  // several threads may start children at once, and a value set in this process's own
  // environment could reach another thread's child, or be cleared before this one started.
  // A program run as a shard of its cases must not hand the shard on: the child's one test
  // would run in the first shard only.
  std::wstring environment;
  {
    const auto named = [](std::wstring_view entry, std::wstring_view n) {
      return entry.size() > n.size() && entry[n.size()] == L'=' && _wcsnicmp(entry.data(), n.data(), n.size()) == 0;
    };
    wchar_t* const inherited = GetEnvironmentStringsW();
    for (const wchar_t* e = inherited; e && *e; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      if (named(entry, name) || named(entry, L"GTEST_TOTAL_SHARDS") || named(entry, L"GTEST_SHARD_INDEX")) continue;
      environment.append(entry).push_back(L'\0');
    }
    if (inherited) FreeEnvironmentStringsW(inherited);
    environment.append(name).append(L"=").append(reinterpret_cast<const wchar_t*>(wide.c_str())).push_back(L'\0');
  }
  PROCESS_INFORMATION pi = {};
  // Under a loaded emulator a start can fail now and then; a few more tries tell that apart
  // from a child that cannot start at all.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt)
    started = StartBoundProcess(exe.c_str(), command, nullptr, pi, &environment);
  if (!started) return -2;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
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
  const std::string prefix = std::string(variable) + "=";
  std::vector<std::string> env;
  // The child runs its one test whatever shard of the program the parent is.
  const std::string parent = std::string(kTestParentVariable) + "=";
  auto dropped = [&prefix, &parent](const char* e) {
    return std::strncmp(e, prefix.c_str(), prefix.size()) == 0 || std::strncmp(e, "GTEST_TOTAL_SHARDS=", 19) == 0 ||
           std::strncmp(e, "GTEST_SHARD_INDEX=", 18) == 0 || std::strncmp(e, parent.c_str(), parent.size()) == 0;
  };
  for (char** e = environ; *e; ++e)
    if (!dropped(*e)) env.emplace_back(*e);
  env.push_back(prefix + value);
  env.push_back(std::string(kTestParentVariable) + "=" + std::to_string(getpid()));
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -2;
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    const timespec pause = {0, 5000000};
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
#endif
}

#ifndef _WIN32
// How long a test waits for a child that should end by itself (see the Windows kChildWaitMs).
inline constexpr int kChildWaitMs = 90000;

// Waits for the child pid for at most timeoutMs, status taking its wait status. A child still
// running then is killed and reaped, and false comes back, so that the test names the hung
// child instead of hanging until the case watch ends it.
inline bool WaitForChild(pid_t pid, int& status, int timeoutMs = kChildWaitMs) {
  const auto start = std::chrono::steady_clock::now();
  long pauseNs = 100000;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0) return false;
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) break;
    // Short pauses first: most children end within a few milliseconds.
    const timespec pause = {0, pauseNs};
    nanosleep(&pause, nullptr);
    pauseNs = std::min(pauseNs * 2, 5000000L);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// Forks a child of the calling thread that dies with it, however the thread's process ends
// (killed, or ended by the case watch): 0 in the child, its process id in the parent, -1
// when no child could be made. A child whose parent ended before the binding took hold
// ends at once.
inline pid_t ForkBoundChild() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) std::_Exit(41);
  return 0;
}
#endif

}  // namespace fw::testing
