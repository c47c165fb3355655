#include "CaseWatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace altrovo::testing {
namespace {

// What runs now (a case, or the set-up or tear-down around cases), and the limit.
char running[512] = "the start of the program";
int limitSeconds = kDefaultCaseLimitSeconds;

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

// Names what hung and ends the program. It uses neither the heap nor stdio, so that a
// signal handler may call it.
[[noreturn]] void ReportHung(long long seconds) {
  char text[sizeof running + 128];
  std::size_t size = 0;
  auto put = [&](const char* s) {
    while (*s && size < sizeof text) text[size++] = *s++;
  };
  auto putNumber = [&](long long value) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && count < 24);
    while (count > 0 && size < sizeof text) text[size++] = digits[--count];
  };
  put("\nhung in ");
  put(running);
  put(" after ");
  putNumber(seconds);
  put(" s (the limit of one case is ");
  putNumber(limitSeconds);
  put(" s, ALTROVO_TEST_CASE_LIMIT)\n");
  WriteError(text, size);
  std::_Exit(kHungExitCode);
}

#ifdef _WIN32

// A thread that waits for the deadline of what runs; each mark moves it on.
class Watch {
 public:
  ~Watch() { Stop(); }
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  template <typename Set>
  void Mark(Set set) {
    std::lock_guard<std::mutex> lock(mutex_);
    set();
    startedAt_ = Clock::now();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // A mark moves the deadline on: the wait ends early once, and waits again.
      const Clock::time_point deadline = startedAt_ + std::chrono::seconds(limitSeconds);
      const Clock::time_point now = Clock::now();
      if (now >= deadline) ReportHung(std::chrono::duration_cast<std::chrono::seconds>(now - startedAt_).count());
      wake_.wait_until(lock, deadline);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stopping_ = false;
  Clock::time_point startedAt_ = Clock::now();
};

#else

// The process's alarm, set anew at each mark. No thread: a death test forks the program,
// which is safe only while it runs one thread (an alarm does not pass to the child).
class Watch {
 public:
  ~Watch() { Stop(); }
  void Start() {
    struct sigaction action {};
    action.sa_handler = [](int) { ReportHung(limitSeconds); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    started_ = sigaction(SIGALRM, &action, &previous_) == 0;
    if (started_) alarm(static_cast<unsigned>(limitSeconds));
  }
  template <typename Set>
  void Mark(Set set) {
    if (started_) alarm(static_cast<unsigned>(limitSeconds));
    set();
  }
  void Stop() {
    if (!started_) return;
    started_ = false;
    alarm(0);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  bool started_ = false;
  struct sigaction previous_ {};
};

#endif

class CaseWatch : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    Mark("the start of the program");
    watch_.Start();
  }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override { Mark("the global set-up"); }
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override { Mark("the set-up of ", suite.name()); }
  void OnTestStart(const ::testing::TestInfo& test) override { Mark(test.test_suite_name(), ".", test.name()); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    Mark("what follows ", test.test_suite_name(), ".", test.name());
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override { Mark("what follows the suite ", suite.name()); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override { Mark("the global tear-down"); }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { watch_.Stop(); }

 private:
  // What runs from now on; its time starts now.
  void Mark(const char* a, const char* b = "", const char* c = "", const char* d = "") {
    watch_.Mark([&] { std::snprintf(running, sizeof running, "%s%s%s%s", a, b, c, d); });
  }

  Watch watch_;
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
  limitSeconds = CaseLimitSeconds();
  if (limitSeconds == 0) return;
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseWatch);
}

}  // namespace altrovo::testing
