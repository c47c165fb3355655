// Saving a report to the report log file as the exception flow does: the events around the
// save, a save that fails because the log is locked or cannot be read whole, the retries the
// error event's handlers ask for, and a log that ends up shorter than the file it was read
// from.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "crashreport/report/tests/ErrvanePrivateNamespaces.h"
#endif

#include "crashreport/intercept/ErrvaneDebugInfo.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneLogManager.h"
#ifndef _WIN32
#include "framework/os/tests/RunTestChild.h"
#endif
#include "crashreport/report/ErrvaneReportLog.h"

using namespace errvane;
namespace fs = std::filesystem;

#ifndef _WIN32
// Reads of the OS file layer that fail on demand: this program's own pread stands in front
// of the C library's and passes every call on unless a test has armed a fault.
namespace {
enum class TReadFault { None, Error, Short };
TReadFault gReadFault = TReadFault::None;
}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
#ifdef __USE_FILE_OFFSET64
  static const char* const kName = "pread64";
#else
  static const char* const kName = "pread";
#endif
  using TPread = ssize_t (*)(int, void*, size_t, off_t);
  static const auto next = reinterpret_cast<TPread>(dlsym(RTLD_NEXT, kName));
  switch (gReadFault) {
    case TReadFault::Error:
      errno = EIO;
      return -1;
    case TReadFault::Short:
      // Half of what was asked for, then the end of the file (as when another process
      // cuts the file while it is read).
      if (offset > 0) return 0;
      return next(fd, buffer, count / 2, offset);
    case TReadFault::None:
      break;
  }
  return next(fd, buffer, count, offset);
}
#endif

namespace {

std::string ReportText(const std::string& name, std::size_t filler = 0) {
  return "Errvane 6.1.04\r\n\r\nStack:\r\n------\r\n|" + name + "|" + std::string(filler, '#') + "|\r\n";
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds a file open without sharing it: nobody else opens it until it is released.
class TFileLock {
 public:
  explicit TFileLock(const std::string& path)
      : handle_(fw::os::FileCreate(fw::os::AnsiToWide(path), fw::os::kGenericRead | fw::os::kGenericWrite, 0,
                                   fw::os::Disposition::OpenAlways)) {}
  ~TFileLock() { Release(); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  bool Held() const { return handle_ != fw::os::kInvalidFile; }
  void Release() {
    if (Held()) fw::os::FileClose(handle_);
    handle_ = fw::os::kInvalidFile;
  }

 private:
  fw::os::FileHandle handle_;
};

class ReportLogSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (fs::temp_directory_path() /
               ("errvane_reportlog_" + std::to_string(fw::os::GetCurrentProcessId()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    options_.SetOutputFolder(folder_);
    options_.SetKeepLogFile(true);
    options_.SetLogSections(0);
    options_.SetSendOptions(0);
    log_ = GetReportLogFileName(options_);
    handlers_->OnExceptionActionNotify = [this](TErrvaneExceptionRecord&, int action, bool& flag) {
      events_.push_back("action " + std::to_string(action) + (flag ? " set" : " clear"));
    };
    handlers_->OnExceptionErrorNotify = [this](TErrvaneExceptionRecord&, TErrvaneErrorCode code, bool& retry) {
      // The code and the section of the failure (its message names the file).
      events_.push_back("error " + std::to_string(static_cast<int>(code)) + " " + LastErrorMessage().substr(0, 6));
      ++errors_;
      if (onError_) onError_(retry);
    };
    RegisterEventHandlers(handlers_);
  }

  void TearDown() override {
    UnregisterEventHandlers(handlers_);
    locks_.clear();
    if (!fallback_.empty()) {
      fs::remove(fallback_);
      std::error_code ignored;
      fs::remove(fs::path(fallback_).parent_path(), ignored);  // only when empty
    }
    fs::remove_all(folder_);
    // The log's name joins the folder with a backslash, which on this build is part of a
    // file name beside the folder rather than a separator.
    std::error_code ignored;
    fs::remove(log_, ignored);
  }

  // Locks the log and the place a log that cannot be opened moves to, so that no attempt
  // can open it.
  void LockTheLog() {
    locks_.push_back(std::make_unique<TFileLock>(log_));
    ASSERT_TRUE(locks_.back()->Held());
    AnsiString moved = log_;
    ASSERT_TRUE(MakeAccessibleFileName(moved, true, false));
    ASSERT_NE(moved, log_);
    fallback_ = moved;
    locks_.push_back(std::make_unique<TFileLock>(fallback_));
    ASSERT_TRUE(locks_.back()->Held());
  }
  void UnlockTheLog() { locks_.clear(); }

  int StoredReports() {
    TLogFile log(log_, true);
    return log.GetReportCount();
  }

  std::string folder_;
  AnsiString log_;
  std::string fallback_;
  TErrvaneModuleOptions options_{"test.exe"};
  std::shared_ptr<TErrvaneEventHandlers> handlers_ = std::make_shared<TErrvaneEventHandlers>();
  std::vector<std::string> events_;
  int errors_ = 0;
  std::function<void(bool& retry)> onError_;
  std::vector<std::unique_ptr<TFileLock>> locks_;
};

const std::string kLogError = "error " + std::to_string(static_cast<int>(TErrvaneErrorCode::eeLogError)) + " [Log] ";

TEST_F(ReportLogSaveTest, ASavedReportIsFramedByTheBeforeAndAfterEvents) {
  EXPECT_TRUE(SaveReportToLog(options_, ReportText("first"), false, nullptr));
  EXPECT_EQ(events_, (std::vector<std::string>{"action 2 set", "action 3 set"}));
  EXPECT_EQ(StoredReports(), 1);
  EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeNone);
}

// Without keeping a log file nothing is saved and no event is fired.
TEST_F(ReportLogSaveTest, NoLogKeptNoEventsAndNoFile) {
  options_.SetKeepLogFile(false);
  EXPECT_TRUE(SaveReportToLog(options_, ReportText("first"), false, nullptr));
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(log_));
}

struct TRetryCase {
  const char* name;
  // What the error event's handler does at its n-th call (1-based).
  std::function<bool(int call)> retryAt;
  bool unlockAtFirstError;
  int errors;  // error events expected
  bool saved;
};

// A locked log fails every attempt; the handler of the error event decides whether another
// attempt is made, and the attempts end when it stops asking, when one succeeds, or after
// the most attempts a report may take.
TEST_F(ReportLogSaveTest, AFailedSaveRaisesTheErrorEventAndItsRetriesEnd) {
  const std::vector<TRetryCase> cases = {
      {"no retry asked for", [](int) { return false; }, false, 1, false},
      {"three retries asked for", [](int call) { return call <= 3; }, false, 4, false},
      {"a retry after the log was unlocked succeeds", [](int) { return true; }, true, 1, true},
      {"a handler that always asks", [](int) { return true; }, false, kMaxLogSaveAttempts, false},
  };
  for (const TRetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    events_.clear();
    errors_ = 0;
    LockTheLog();
    onError_ = [&](bool& retry) {
      if (c.unlockAtFirstError && errors_ == 1) UnlockTheLog();
      retry = c.retryAt(errors_);
    };
    bool saved = SaveReportToLog(options_, ReportText(c.name), false, nullptr);
    UnlockTheLog();
    onError_ = nullptr;
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(errors_, c.errors);
    std::vector<std::string> expected = {"action 2 set"};
    for (int i = 0; i < c.errors; ++i) expected.push_back(kLogError);
    expected.push_back(c.saved ? "action 3 set" : "action 3 clear");
    EXPECT_EQ(events_, expected);
    // The retry that succeeded stored the report once; a failed save stored nothing.
    EXPECT_EQ(fs::exists(log_) && fs::file_size(log_) > 0 ? StoredReports() : 0, c.saved ? 1 : 0);
    if (c.saved) EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeNone);
    else EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeLogError);
  }
}

// A log that keeps fewer and shorter reports than the file held is cut to what it now
// holds: nothing of the old reports stays behind its end.
TEST_F(ReportLogSaveTest, ALogSavedShorterThanItsFileIsCutToItsNewLength) {
  options_.SetKeepLogFile(true);
  for (const char* name : {"old one", "old two", "old three"})
    ASSERT_TRUE(SaveReportToLog(options_, ReportText(name, 4000), false, nullptr));
  ASSERT_EQ(StoredReports(), 3);
  std::uintmax_t before = fs::file_size(log_);
  options_.SetReportsToKeep(1);
  ASSERT_TRUE(SaveReportToLog(options_, ReportText("new"), false, nullptr));
  std::string bytes = ReadBytes(log_);
  EXPECT_LT(bytes.size(), before);
  // The one report, its three line breaks and nothing else.
  EXPECT_EQ(bytes, ReportText("new") + "\r\n\r\n\r\n");
  EXPECT_EQ(bytes.find("old"), std::string::npos);
  EXPECT_EQ(StoredReports(), 1);
}

#ifndef _WIN32
// A log that cannot be read whole is never written over: the save fails through the error
// event (whose retry may succeed once the log reads again), and every earlier report stays.
TEST_F(ReportLogSaveTest, ALogThatCannotBeReadWholeIsNeverWrittenOver) {
  struct TCase {
    const char* name;
    TReadFault fault;
    bool retryAfterHealing;
  };
  const TCase cases[] = {
      {"the read fails", TReadFault::Error, false},
      {"the read stops short", TReadFault::Short, false},
      {"the read fails, and reads again before the retry", TReadFault::Error, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    ASSERT_TRUE(SaveReportToLog(options_, ReportText("old one", 3000), false, nullptr));
    ASSERT_TRUE(SaveReportToLog(options_, ReportText("old two", 3000), false, nullptr));
    const std::string before = ReadBytes(log_);
    events_.clear();
    errors_ = 0;
    onError_ = [&](bool& retry) {
      if (c.retryAfterHealing) gReadFault = TReadFault::None;
      retry = c.retryAfterHealing;
    };
    gReadFault = c.fault;
    bool saved = SaveReportToLog(options_, ReportText("new"), false, nullptr);
    gReadFault = TReadFault::None;
    onError_ = nullptr;
    EXPECT_EQ(saved, c.retryAfterHealing);
    EXPECT_EQ(errors_, 1);
    EXPECT_EQ(events_, (std::vector<std::string>{"action 2 set", kLogError,
                                                 c.retryAfterHealing ? "action 3 set" : "action 3 clear"}));
    if (c.retryAfterHealing) {
      EXPECT_EQ(StoredReports(), 3);
      const std::string after = ReadBytes(log_);
      for (const char* name : {"|old one|", "|old two|", "|new|"}) EXPECT_NE(after.find(name), std::string::npos) << name;
    } else {
      EXPECT_EQ(ReadBytes(log_), before);
      EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeLogError);
    }
  }
}
#endif


// A writer that holds the log keeps every other writer out until it is done; a save that
// does not get the lock in time fails through the error event, whose retry may succeed.
// The lock of a writer that died goes with it.
TEST_F(ReportLogSaveTest, ASaveThatCannotGetTheWritersLockFailsThroughTheErrorEvent) {
  struct TCase {
    const char* name;
    bool releaseAtError;  // the holder is done when the error event comes, and a retry is asked
    bool holderDies;      // the holder is another process that ends while holding the log
    int errors;
    bool saved;
  };
  const TCase cases[] = {
      {"held throughout", false, false, 1, false},
      {"released before the retry", true, false, 1, true},
#ifndef _WIN32
      {"held by a writer that died", false, true, 0, true},
#endif
  };
  const unsigned wait = TLogFile::LockWaitMs;
  TLogFile::LockWaitMs = 200;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    ASSERT_TRUE(SaveReportToLog(options_, ReportText("old"), false, nullptr));
    std::unique_ptr<TLogFile> holder;
#ifndef _WIN32
    if (c.holderDies) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        TLogFile dying(log_, false);
        raise(SIGKILL);
      }
      int status = 0;
      ASSERT_TRUE(fw::testing::WaitForChild(child, status)) << "the dying holder did not end";
      ASSERT_TRUE(WIFSIGNALED(status));
    }
#endif
    if (!c.holderDies) holder = std::make_unique<TLogFile>(log_, false);
    events_.clear();
    errors_ = 0;
    onError_ = [&](bool& retry) {
      if (c.releaseAtError) holder.reset();
      retry = c.releaseAtError;
    };
    bool saved = SaveReportToLog(options_, ReportText("new"), false, nullptr);
    holder.reset();
    onError_ = nullptr;
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(errors_, c.errors);
    EXPECT_EQ(StoredReports(), c.saved ? 2 : 1);
  }
  TLogFile::LockWaitMs = wait;
}

// A report of the given program version: field 1.3 carries it.
std::string VersionedReport(const std::string& version, const std::string& name) {
  return "Errvane 6.1.04\r\n\r\n1. Application\r\n--------------\r\n  1.3 Version : " + version +
         "\r\n\r\nStack:\r\n------\r\n|" + name + "|\r\n";
}

// The delete of the log at a version change is a writer's: it waits for a save in progress,
// and the report that save stored (made by the running version) keeps the log. A delete
// that ignored the save's lock removed the file under it, and the save's report was lost
// while the save said "saved". The delete is given a moment to finish before the save goes
// on (one that waits for the lock does not; one that ignores it does); its outcome is the
// same whatever the moment, only the old fault shows more surely.
TEST_F(ReportLogSaveTest, TheDeleteAtAVersionChangeWaitsForASaveInProgress) {
  options_.SetLogSections(0x04);
  ASSERT_TRUE(SaveReportToLog(options_, VersionedReport("1.0", "old"), false, nullptr));
  ASSERT_EQ(TLogFile(log_, true).GetReportField("1.3", 0), "1.0");
  // A save of the running version holds the writers' lock ...
  auto saving = std::make_unique<TLogFile>(log_, false);
  saving->AddReport(VersionedReport("2.0", "new"), -1);
  std::atomic<bool> deleted{false};
  std::thread remover([&] {
    DeleteLogOnVersionChange(options_, "2.0");
    deleted = true;
  });
  for (int i = 0; i < 200 && !deleted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // ... and stores its report.
  saving->Save();
  saving.reset();
  remover.join();
  ASSERT_TRUE(fs::exists(log_));
  {
    TLogFile log(log_, true);
    ASSERT_EQ(log.GetReportCount(), 2);
    EXPECT_EQ(log.GetReportField("1.3", 1), "2.0");
  }
  // With nothing in progress, the reports of another version go (the file is emptied, so
  // that no writer can be left holding a removed one); those of the running version stay.
  DeleteLogOnVersionChange(options_, "2.0");
  EXPECT_EQ(StoredReports(), 2);
  DeleteLogOnVersionChange(options_, "3.0");
  EXPECT_EQ(fs::file_size(log_), 0u);
  EXPECT_EQ(StoredReports(), 0);
  // And a save after it starts a new log.
  EXPECT_TRUE(SaveReportToLog(options_, VersionedReport("3.0", "next"), false, nullptr));
  EXPECT_EQ(StoredReports(), 1);
}

// A read-only log of another version loses its attribute and its reports at the version
// change; one of the running version keeps both. The log's per-user place is read-only too,
// so that the log's name stays its own (a writer's open of the read-only file failed, and
// the old reports stayed).
TEST_F(ReportLogSaveTest, AReadOnlyLogOfAnotherVersionGoesAtTheVersionChange) {
  options_.SetLogSections(0x04);
  ASSERT_TRUE(SaveReportToLog(options_, VersionedReport("1.0", "old"), false, nullptr));
  AnsiString moved = log_;
  ASSERT_TRUE(MoveToUserFolder(moved, true, false));
  fallback_ = moved;
  std::ofstream(fallback_).close();
  const auto setReadOnly = [](const AnsiString& name) {
    const fw::UnicodeString wide = fw::os::AnsiToWide(name);
    return fw::os::SetFileAttributes(wide, fw::os::GetFileAttributes(wide) | fw::os::kAttrReadOnly);
  };
  ASSERT_TRUE(setReadOnly(fallback_));
  ASSERT_TRUE(setReadOnly(log_));
  ASSERT_EQ(GetReportLogFileName(options_), log_);
  const auto readOnly = [&] {
    return (fw::os::GetFileAttributes(fw::os::AnsiToWide(log_)) & fw::os::kAttrReadOnly) != 0;
  };
  DeleteLogOnVersionChange(options_, "1.0");
  EXPECT_TRUE(readOnly());
  EXPECT_EQ(StoredReports(), 1);
  DeleteLogOnVersionChange(options_, "2.0");
  EXPECT_FALSE(readOnly());
  EXPECT_EQ(StoredReports(), 0);
  EXPECT_TRUE(SaveReportToLog(options_, VersionedReport("2.0", "new"), false, nullptr));
  EXPECT_EQ(StoredReports(), 1);
  fw::os::SetFileAttributes(fw::os::AnsiToWide(fallback_), fw::os::kAttrNormal);
}

// A reader of the log takes no lock: a version change may empty the log between the
// reader's look at its size and its read. The reader then has the old log or an empty one,
// never "Error reading file"; so does a whole-file read of the log (as the deliveries read
// their attachments). One thread empties the log at the version change and makes it anew
// with a report of the older version, again and again, while this one reads it. As many
// version changes as fit in the time, and at least enough that a read meets an emptying.
TEST_F(ReportLogSaveTest, AReaderBesideAVersionChangeSeesTheOldLogOrAnEmptyOne) {
  options_.SetLogSections(0x04);
  // A large log: the emptying meets a read in the middle more often.
  const std::string old = VersionedReport("1.0", "old " + std::string(1024 * 1024, 'x'));
  ASSERT_TRUE(SaveReportToLog(options_, old, false, nullptr));
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread changer([&] {
    while (!stop) {
      DeleteLogOnVersionChange(options_, "2.0");
      SaveReportToLog(options_, old, false, nullptr);
      ++changes;
    }
  });
  int refused = 0, unread = 0, reads = 0, counted = 0;
  std::string firstRefusal;
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(3), 30);;) {
    ++reads;
    try {
      TLogFile log(log_, true);
      EXPECT_LE(log.GetReportCount(), 1);
    } catch (const std::exception& e) {
      if (!refused++) firstRefusal = e.what();
    }
    std::string bytes;
    if (!ReadWholeFile(log_, bytes)) ++unread;
    // A round is a version change read beside.
    bool more = true;
    for (; counted < changes.load() && more; ++counted) more = rounds.Next();
    if (!more) break;
  }
  stop = true;
  changer.join();
  EXPECT_EQ(refused, 0) << "of " << reads << " reads, the first: " << firstRefusal;
  EXPECT_EQ(unread, 0) << "of " << reads << " whole-file reads";
}

#ifndef _WIN32
// Two processes released together at the save: every round's two reports stand in the log
// whole, once each, with no stray bytes, and both saves say so. Every fourth round starts
// without a log (both create it); the number of reports kept makes later saves rewrite it.
TEST_F(ReportLogSaveTest, TwoProcessesSavingTogetherKeepEveryReportWhole) {
  options_.SetReportsToKeep(5);
  // As many rounds as fit in the time, at least six cycles of four.
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(3), 24, 200); rounds.Next();) {
    const int round = rounds.Round();
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 4 == 0) fs::remove(log_);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::string names[2];
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
      names[k] = "round " + std::to_string(round) + (k ? " second" : " first");
      std::size_t filler = 2000 + 3000 * static_cast<std::size_t>(k);
      children[k] = fork();
      ASSERT_GE(children[k], 0);
      if (children[k] == 0) {
        close(gate[1]);
        char byte;
        // Blocks until the parent closes its end of the pipe: both go on at once.
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(SaveReportToLog(options_, ReportText(names[k], filler), false, nullptr) ? 0 : 1);
      }
    }
    close(gate[0]);
    close(gate[1]);
    bool saved[2];
    for (int k = 0; k < 2; ++k) {
      int status = 0;
      ASSERT_TRUE(fw::testing::WaitForChild(children[k], status)) << "saving child " << k << " did not end";
      ASSERT_TRUE(WIFEXITED(status));
      saved[k] = WEXITSTATUS(status) == 0;
    }
    const std::string bytes = ReadBytes(log_);
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    for (int k = 0; k < 2; ++k) {
      const std::string stored = ReportText(names[k], 2000 + 3000 * static_cast<std::size_t>(k)) + "\r\n\r\n\r\n";
      std::size_t at = bytes.find(stored);
      EXPECT_TRUE(saved[k]) << names[k];
      EXPECT_NE(at, std::string::npos) << names[k];
      if (at != std::string::npos) {
        EXPECT_EQ(bytes.find(stored, at + 1), std::string::npos) << names[k];
      }
    }
    TLogFile log(log_, true);
    EXPECT_EQ(log.GetReportCount(), std::min(2 * (round % 4 + 1), 5));
    if (HasFailure()) break;
  }
}

#endif

// A full disk: a save whose write fails leaves the log byte for byte as it was, removes a
// log it created, and goes to the per-user folder as when the log cannot be opened; when
// that folder's disk is full too, nothing is stored and the save says so. Both disks are
// small memory file systems: natively the test mounts them in a private mount namespace
// (inside a user namespace of its own when not root); under Wine run-with-full-disk.sh mounts them before Wine starts, one named
// by ERRVANE_FULL_DISK and one on the prefix's per-user folder, and runs this test alone.
#ifdef _WIN32
#define ERRVANE_FULL_DISK_TEST DISABLED_AFullDiskLeavesTheLogAsItWasAndTheReportGoesToTheUserFolder
#else
#define ERRVANE_FULL_DISK_TEST AFullDiskLeavesTheLogAsItWasAndTheReportGoesToTheUserFolder
#endif
TEST_F(ReportLogSaveTest, ERRVANE_FULL_DISK_TEST) {
#ifdef _WIN32
  constexpr char kSep = '\\';
  const char* named = std::getenv("ERRVANE_FULL_DISK");
  ASSERT_NE(named, nullptr) << "run by run-with-full-disk.sh";
  const std::string disk = named;
  const std::string userDisk = GetLibraryUserFolder();
#else
  constexpr char kSep = '/';
  const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
  static bool privateMounts = errvane_test::EnterPrivateNamespaces(CLONE_NEWNS) &&
                              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!privateMounts) {
    if (ci) FAIL() << "a private mount namespace is needed (root, or a user namespace), and CI runs every test";
    GTEST_SKIP() << "a private mount namespace is needed (root, or a user namespace)";
  }
  const std::string disk = folder_ + "/disk";
  const char* oldAppData = std::getenv("AppData");
  const std::string savedAppData = oldAppData ? oldAppData : "";
  setenv("AppData", (folder_ + "/appdata").c_str(), 1);
  const std::string userDisk = GetLibraryUserFolder();
  struct TMounts {
    std::vector<std::string> Paths;
    ~TMounts() {
      for (const std::string& p : Paths) umount2(p.c_str(), MNT_DETACH);
    }
  } mounts;
  for (const std::string& d : {disk, userDisk}) {
    fs::create_directories(d);
    ASSERT_EQ(mount("tmpfs", d.c_str(), "tmpfs", 0, "size=256k"), 0) << errno;
    mounts.Paths.push_back(d);
  }
#endif
  // The free room of a disk taken up but for three pages: the new report is cut off midway.
  auto fill = [](const std::string& folder) {
    std::int64_t free = fw::os::GetDiskFreeSpace(fw::os::AnsiToWide(folder));
    ASSERT_GT(free, 3 * 4096);
    std::ofstream filler(folder + kSep + "filler", std::ios::binary);
    filler << std::string(static_cast<std::size_t>(free - 3 * 4096), 'f');
  };
  struct TCase {
    const char* name;
    int oldReports;          // reports in the log before the save (0: no log)
    bool userFolderHasRoom;  // the per-user folder's disk has room
  };
  const TCase cases[] = {
      {"log, user folder with room", 2, true},
      {"log rewritten (oldest report dropped), user folder with room", 3, true},
      {"log, user folder full too", 2, false},
      {"no log yet, user folder with room", 0, true},
      {"no log yet, user folder full too", 0, false},
  };
  options_.SetReportsToKeep(3);
  const std::string report = ReportText("new", 40000);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& d : {disk, userDisk})
      for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
    options_.SetOutputFolder(disk + kSep + "out");
    log_ = GetReportLogFileName(options_);
    ASSERT_EQ(log_.rfind(disk + kSep, 0), 0u) << log_;
    AnsiString moved = log_;
    ASSERT_TRUE(MoveToUserFolder(moved, true, false));
    ASSERT_EQ(moved.rfind(userDisk + kSep, 0), 0u) << moved;
    for (int i = 0; i < c.oldReports; ++i)
      ASSERT_TRUE(SaveReportToLog(options_, ReportText("old " + std::to_string(i), 3000), false, nullptr));
    const std::string before = c.oldReports ? ReadBytes(log_) : std::string();
    fill(disk);
    if (!c.userFolderHasRoom) fill(userDisk);
    events_.clear();
    errors_ = 0;
    bool saved = SaveReportToLog(options_, report, false, nullptr);
    EXPECT_EQ(saved, c.userFolderHasRoom);
    EXPECT_EQ(errors_, c.userFolderHasRoom ? 0 : 1);
    EXPECT_EQ(LastErrorCode(), c.userFolderHasRoom ? TErrvaneErrorCode::eeNone : TErrvaneErrorCode::eeLogError);
    if (c.oldReports) {
      EXPECT_EQ(ReadBytes(log_), before);
    } else {
      EXPECT_FALSE(fs::exists(log_));
    }
    if (c.userFolderHasRoom) {
      EXPECT_EQ(ReadBytes(moved), report + "\r\n\r\n\r\n");
    } else {
      EXPECT_FALSE(fs::exists(moved));
    }
  }
  for (const std::string& d : {disk, userDisk})
    for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
#ifndef _WIN32
  if (oldAppData) setenv("AppData", savedAppData.c_str(), 1);
  else unsetenv("AppData");
#endif
}

}  // namespace
