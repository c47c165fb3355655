// The processes a test starts die with it: a test program that is killed (or ended by the
// case watch) leaves none of its children running. A test starts a middle test program,
// which starts a child that would wait long; the middle is killed, and the child must end
// with it, whether it was started as a test program or (natively) forked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/SysUtils.h"

// After the headers under test: it brings the platform's process functions.
#include "framework/os/tests/RunTestChild.h"

namespace {

using fw::UnicodeString;
namespace os = fw::os;

constexpr char kMiddleVariable[] = "ALTROVO_TEST_CHILDREN_MIDDLE";
constexpr char kLastVariable[] = "ALTROVO_TEST_CHILDREN_LAST";
constexpr char kEchoVariable[] = "ALTROVO_TEST_CHILDREN_ECHO";
// Bounds for hangs only: a child that is never killed ends by itself after this long, and
// the waits below give up after it.
constexpr auto kHangBound = std::chrono::seconds(150);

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

// Writes this process's id into the file, ended by a line break once whole.
void WriteOwnId(const UnicodeString& path) {
  const std::string text = std::to_string(os::GetCurrentProcessId()) + "\n";
  const os::FileHandle h = os::FileCreate(path, os::kGenericWrite, os::kShareRead, os::Disposition::CreateAlways);
  if (h == os::kInvalidFile) std::_Exit(43);
  os::FileWrite(h, text.data(), static_cast<std::int64_t>(text.size()));
  os::FileClose(h);
}

// The process id a file holds once it is written whole; 0 before.
long long ReadId(const UnicodeString& path) {
  const os::FileHandle h = os::FileCreate(path, os::kGenericRead, os::kShareRead | os::kShareWrite,
                                          os::Disposition::OpenExisting);
  if (h == os::kInvalidFile) return 0;
  char bytes[32] = {};
  const auto done = os::FileReadAt(h, 0, bytes, sizeof bytes - 1);
  os::FileClose(h);
  if (done <= 0 || bytes[done - 1] != '\n') return 0;
  return std::atoll(bytes);
}

// Waits, long, doing nothing: the process is meant to be ended from outside.
[[noreturn]] void Linger(const UnicodeString& folder) {
  WriteOwnId(folder + u"/last.pid");
  const auto end = std::chrono::steady_clock::now() + kHangBound;
  while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::_Exit(7);
}

// A process of another program, watched from here: whether it ended, ending it.
class TWatchedProcess {
 public:
  explicit TWatchedProcess(long long id) : id_(id) {
#ifdef _WIN32
    handle_ = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
#endif
  }
  ~TWatchedProcess() {
#ifdef _WIN32
    if (handle_) CloseHandle(handle_);
#endif
  }
  TWatchedProcess(const TWatchedProcess&) = delete;
  TWatchedProcess& operator=(const TWatchedProcess&) = delete;

  bool Ended() const {
#ifdef _WIN32
    return handle_ && WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
#else
    // Gone, or a zombie whose new parent has not reaped it yet.
    std::FILE* f = std::fopen(("/proc/" + std::to_string(id_) + "/stat").c_str(), "r");
    if (!f) return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
#endif
  }
  bool Known() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return true;
#endif
  }
  void Kill() {
#ifdef _WIN32
    if (handle_) TerminateProcess(handle_, 1);
#else
    kill(static_cast<pid_t>(id_), SIGKILL);
#endif
  }
  // Waits for the end (a kill takes effect at once: the bound is for a hang); whether it came.
  bool WaitEnded() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Ended() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Ended();
  }

 private:
  long long id_;
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#endif
};

// How the middle starts the last child: "started" (a test program), "forked".
class TestChildren : public ::testing::TestWithParam<std::string> {};

TEST_P(TestChildren, DieWithTheTestThatStartedThem) {
  fw::os::testing::TempDir dir;
  const UnicodeString folder = dir / u"ids";
  ASSERT_TRUE(os::ForceDirectories(folder));
  const std::string value = GetParam() + ";" + fw::ToUtf8(folder);
  auto middle = std::async(std::launch::async, [&] {
    return fw::testing::RunTestChild("TestChildrenChild.Middle", kMiddleVariable, value,
                                     static_cast<int>(std::chrono::milliseconds(kHangBound).count()));
  });
  // Both have told their ids, or the middle ended before.
  long long middleId = 0, lastId = 0;
  const auto end = std::chrono::steady_clock::now() + kHangBound;
  while ((middleId = ReadId(folder + u"/middle.pid")) == 0 || (lastId = ReadId(folder + u"/last.pid")) == 0) {
    ASSERT_NE(middle.wait_for(std::chrono::milliseconds(10)), std::future_status::ready)
        << "the middle ended first: " << middle.get();
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no ids told";
  }
  TWatchedProcess last(lastId);
  ASSERT_TRUE(last.Known());
  ASSERT_FALSE(last.Ended());
  {
    TWatchedProcess killed(middleId);
    killed.Kill();
  }
  middle.get();
  const bool ended = last.WaitEnded();
  if (!ended) last.Kill();
  EXPECT_TRUE(ended) << "the child outlived the test program that started it";
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Started, TestChildren, ::testing::Values("started"),
                         [](const auto& info) { return info.param; });
#else
INSTANTIATE_TEST_SUITE_P(StartedOrForked, TestChildren, ::testing::Values("started", "forked"),
                         [](const auto& info) { return info.param; });
#endif

// A test's bounded wait for a child: one that ends is waited for; one that hangs is ended
// when the wait runs out, and the wait says so.
TEST(TestChildren, ABoundedWaitEndsAChildThatHangs) {
  const fw::os::testing::TempDir dir;
  const UnicodeString folder = dir.Path();
#ifdef _WIN32
  const std::wstring exe(reinterpret_cast<const wchar_t*>(os::GetModuleFileName().c_str()));
  auto start = [&](const char* test) {
    std::wstring command = L"\"" + exe + L"\" --gtest_filter=" + std::wstring(test, test + std::strlen(test));
    SetEnvironmentVariableW(L"ALTROVO_TEST_CHILDREN_LAST", reinterpret_cast<const wchar_t*>(folder.c_str()));
    PROCESS_INFORMATION pi = {};
    const bool started = fw::testing::StartBoundProcess(exe.c_str(), command, nullptr, pi);
    SetEnvironmentVariableW(L"ALTROVO_TEST_CHILDREN_LAST", nullptr);
    if (started) CloseHandle(pi.hThread);
    return started ? pi.hProcess : static_cast<HANDLE>(nullptr);
  };
  const HANDLE hangs = start("TestChildrenChild.Last");
  ASSERT_NE(hangs, nullptr);
  // Started for certain (its id is written) before the wait's time runs.
  while (ReadId(folder + u"/last.pid") == 0 && WaitForSingleObject(hangs, 10) == WAIT_TIMEOUT) {
  }
  EXPECT_FALSE(fw::testing::WaitForChild(hangs, 200));
  EXPECT_EQ(WaitForSingleObject(hangs, 0), WAIT_OBJECT_0) << "the hung child still runs";
  CloseHandle(hangs);
  const HANDLE ends = start("TestChildrenChild.NotAChild");
  ASSERT_NE(ends, nullptr);
  EXPECT_TRUE(fw::testing::WaitForChild(ends));
  CloseHandle(ends);
#else
  const pid_t hangs = fw::testing::ForkBoundChild();
  ASSERT_GE(hangs, 0);
  if (hangs == 0) Linger(folder);
  while (ReadId(folder + u"/last.pid") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int status = 0;
  EXPECT_FALSE(fw::testing::WaitForChild(hangs, status, 200));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(TWatchedProcess(hangs).Ended());
  const pid_t ends = fw::testing::ForkBoundChild();
  ASSERT_GE(ends, 0);
  if (ends == 0) std::_Exit(3);
  EXPECT_TRUE(fw::testing::WaitForChild(ends, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
#endif
}

// Children started at the same time from several threads each get the value their own
// start gave, never another thread's or none (a value handed on through this process's
// own environment crossed between threads). Each child ends with its value as its code.
TEST(TestChildren, ChildrenStartedAtOnceFromSeveralThreadsGetTheirOwnValues) {
  constexpr int kThreads = 6;
  int rounds = 0;
  for (fw::os::testing::TRoundBudget budget(std::chrono::seconds(2), 3); budget.Next(); ++rounds) {
    std::vector<std::future<int>> children;
    for (int i = 0; i < kThreads; ++i)
      children.push_back(std::async(std::launch::async, [i, rounds] {
        return fw::testing::RunTestChild("TestChildrenChild.Echo", kEchoVariable, std::to_string(11 + i + rounds % 7),
                                         90000);
      }));
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(children[std::size_t(i)].get(), 11 + i + rounds % 7) << rounds;
  }
}

// Ends with the number it was given as its code.
TEST(TestChildrenChild, Echo) {
  const std::string value = ChildValue(kEchoVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of TestChildren.ChildrenStartedAtOnceFromSeveralThreadsGetTheirOwnValues";
  std::_Exit(std::atoi(value.c_str()));
}

// Ends at once: a child that a bounded wait sees end by itself.
TEST(TestChildrenChild, NotAChild) {}

// The middle test program ("kind;folder"): tells its id, starts the last child and waits
// for it (which the test never lets end).
TEST(TestChildrenChild, Middle) {
  const std::string value = ChildValue(kMiddleVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of TestChildren.DieWithTheTestThatStartedThem";
  const std::size_t cut = value.find(';');
  const std::string kind = value.substr(0, cut);
  const std::string folder = value.substr(cut + 1);
  WriteOwnId(fw::FromUtf8(folder) + u"/middle.pid");
#ifndef _WIN32
  if (kind == "forked") {
    const pid_t pid = fw::testing::ForkBoundChild();
    if (pid < 0) std::_Exit(44);
    if (pid == 0) Linger(fw::FromUtf8(folder));
    int status = 0;
    waitpid(pid, &status, 0);
    std::_Exit(10);
  }
#endif
  const int code = fw::testing::RunTestChild("TestChildrenChild.Last", kLastVariable, folder,
                                             static_cast<int>(std::chrono::milliseconds(kHangBound).count()) * 2);
  std::_Exit(code == -2 ? 42 : 10);
}

// The last child: waits to be ended from outside.
TEST(TestChildrenChild, Last) {
  const std::string value = ChildValue(kLastVariable);
  if (value.empty()) GTEST_SKIP() << "runs as a child of TestChildrenChild.Middle";
  Linger(fw::FromUtf8(value));
}

}  // namespace
