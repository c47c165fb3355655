// Runs this test program again with only one test of it, which hands a result back through
// its exit code: tests of locks and files as another process sees them. The child is given
// one value through an environment variable. Include it after the headers under test: it
// brings the platform's process functions, and some of their macros take common names.
#pragma once

#include <string>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

#ifdef _WIN32
#include "framework/vcl/Win.h"
#undef GetModuleFileName
#undef SetFileAttributes
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstring>
#include <vector>
extern char** environ;
#endif

namespace fw::testing {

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
  SetEnvironmentVariableW(name.c_str(), reinterpret_cast<const wchar_t*>(wide.c_str()));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // Under a loaded emulator a start can fail now and then; a few more tries tell that apart
  // from a child that cannot start at all.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 5 && !started; ++attempt)
    started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(name.c_str(), nullptr);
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
  auto dropped = [&prefix](const char* e) {
    return std::strncmp(e, prefix.c_str(), prefix.size()) == 0 || std::strncmp(e, "GTEST_TOTAL_SHARDS=", 19) == 0 ||
           std::strncmp(e, "GTEST_SHARD_INDEX=", 18) == 0;
  };
  for (char** e = environ; *e; ++e)
    if (!dropped(*e)) env.emplace_back(*e);
  env.push_back(prefix + value);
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

}  // namespace fw::testing
