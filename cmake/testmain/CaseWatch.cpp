#include "CaseWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace altrovo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Straight to the standard error's descriptor, past any stdio buffer (which the exit that
// follows would drop) and any stream lock (which the hung thread may hold). Under Wine the
// descriptor writes through to the file handle at once.
void WriteError(const char* text, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    const int written = _write(2, text, static_cast<unsigned>(size));
#else
    const ssize_t written = ::write(2, text, size);
#endif
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

class CaseWatch : public ::testing::EmptyTestEventListener {
 public:
  explicit CaseWatch(int limitSeconds) : limitSeconds_(limitSeconds) {}
  ~CaseWatch() override { Stop(); }

  void OnTestProgramStart(const ::testing::UnitTest&) override {
    Mark("the start of the program");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
  }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override { Mark("the global set-up"); }
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    Mark("the set-up of ", suite.name());
  }
  void OnTestStart(const ::testing::TestInfo& test) override { Mark(test.test_suite_name(), ".", test.name()); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    Mark("what follows ", test.test_suite_name(), ".", test.name());
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override { Mark("what follows the suite ", suite.name()); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override { Mark("the global tear-down"); }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { Stop(); }

 private:
  // What runs from now on; its time starts now.
  void Mark(const char* a, const char* b = "", const char* c = "", const char* d = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    std::snprintf(running_, sizeof running_, "%s%s%s%s", a, b, c, d);
    startedAt_ = Clock::now();
  }

  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // A new mark moves the deadline on; the wait then simply ends early once.
      const Clock::time_point deadline = startedAt_ + std::chrono::seconds(limitSeconds_);
      const Clock::time_point now = Clock::now();
      if (now >= deadline) Hung(now);
      wake_.wait_until(lock, deadline);
    }
  }

  [[noreturn]] void Hung(Clock::time_point now) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - startedAt_).count();
    char text[sizeof running_ + 160];
    const int size = std::snprintf(text, sizeof text,
                                   "\nhung in %s after %lld s (the limit of one case is %d s, "
                                   "ALTROVO_TEST_CASE_LIMIT)\n",
                                   running_, seconds, limitSeconds_);
    if (size > 0) WriteError(text, std::min(static_cast<std::size_t>(size), sizeof text - 1));
    std::_Exit(kHungExitCode);
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  const int limitSeconds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stopping_ = false;
  char running_[512] = {};
  Clock::time_point startedAt_ = Clock::now();
};

}  // namespace

int CaseLimitSeconds() {
  const char* text = std::getenv("ALTROVO_TEST_CASE_LIMIT");
  if (!text || !*text) return kDefaultCaseLimitSeconds;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 24 * 3600) return kDefaultCaseLimitSeconds;
  return static_cast<int>(value);
}

void InstallCaseWatch() {
  const int limit = CaseLimitSeconds();
  if (limit == 0) return;
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseWatch(limit));
}

}  // namespace altrovo::testing
