// The report tests leave nothing behind in the folder they run in. The whole program runs
// in an empty working folder of its own, checked after every test: a test that left an
// entry there (a file or folder named by a relative or Windows-style path, say) is named,
// and the run fails. Natively the per-user data folder is one of the run's own too, so that
// the reporter's per-user folders land neither in the working folder nor in the home folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "framework/os/Os.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  return names;
}

class TWorkingFolderCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("errvane_report_run_" + std::to_string(fw::os::GetCurrentProcessId()));
    std::error_code ec;
    fs::remove_all(base_, ec);
    fs::create_directories(base_ / "work");
    previous_ = fs::current_path();
    fs::current_path(base_ / "work");
#ifndef _WIN32
    fs::create_directories(base_ / "userdata");
    const char* old = std::getenv("XDG_DATA_HOME");
    hadDataHome_ = old != nullptr;
    if (old) oldDataHome_ = old;
    setenv("XDG_DATA_HOME", (base_ / "userdata").c_str(), 1);
#endif
  }

  void AfterTest(const ::testing::TestInfo& test) {
    if (base_.empty()) return;
    std::vector<std::string> left = EntriesOf(base_ / "work");
    if (left.empty()) return;
    for (const std::string& name : left) leaks_ += std::string(test.test_suite_name()) + "." + test.name() + ": \"" + name + "\"\n";
    // Each leak is blamed on the test that made it only.
    std::error_code ec;
    for (const std::string& name : left) fs::remove_all(base_ / "work" / name, ec);
  }

  void TearDown() override {
    std::error_code ec;
    fs::current_path(previous_, ec);
#ifndef _WIN32
    if (hadDataHome_)
      setenv("XDG_DATA_HOME", oldDataHome_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
#endif
    fs::remove_all(base_, ec);
    base_.clear();
    if (!leaks_.empty()) ADD_FAILURE() << "tests left entries in their working folder:\n" << leaks_;
  }

 private:
  fs::path base_;
  fs::path previous_;
  std::string leaks_;
#ifndef _WIN32
  bool hadDataHome_ = false;
  std::string oldDataHome_;
#endif
};

// Looks at the working folder after every test.
class TWorkingFolderListener : public ::testing::EmptyTestEventListener {
 public:
  explicit TWorkingFolderListener(TWorkingFolderCheck& check) : check_(check) {}
  void OnTestEnd(const ::testing::TestInfo& test) override { check_.AfterTest(test); }

 private:
  TWorkingFolderCheck& check_;
};

// Registered before main runs; the test framework owns (and frees) both objects.
[[maybe_unused]] const bool gWorkingFolderCheckRegistered = [] {
  auto* check = new TWorkingFolderCheck;
  ::testing::AddGlobalTestEnvironment(check);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TWorkingFolderListener(*check));
  return true;
}();

}  // namespace
