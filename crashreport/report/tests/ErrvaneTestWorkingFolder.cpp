// The report tests leave nothing behind in the folder they run in. The whole program runs
// in an empty working folder of its own, checked after every test: a test that left an
// entry there (a file or folder named by a relative or Windows-style path, say) is named,
// and the run fails. Natively the per-user data folder is one of the run's own too, so that
// the reporter's per-user folders land neither in the working folder nor in the home folder.
// The temporary folder is one of the run's own as well: the reporter writes files of fixed
// names there (the archive, the log's copy, the last web page), which two test runs at once
// would otherwise overwrite and remove under each other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "framework/os/tests/OwnFolder.h"

#ifdef _WIN32
#include "framework/vcl/Win.h"
#endif

namespace {

namespace fs = std::filesystem;

// Points the process's temporary folder (what the reporter and std::filesystem ask for) at
// another folder, and back.
class TTemporaryFolderSetting {
 public:
  void Set(const fs::path& folder) {
#ifdef _WIN32
    for (const wchar_t* name : kNames) {
      wchar_t old[32768];
      const DWORD n = ::GetEnvironmentVariableW(name, old, 32768);
      old_.push_back(n > 0 && n < 32768 ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt);
      ::SetEnvironmentVariableW(name, folder.wstring().c_str());
    }
#else
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      old_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, folder.c_str(), 1);
    }
#endif
  }
  void Restore() {
    for (std::size_t i = 0; i < old_.size(); ++i) {
#ifdef _WIN32
      ::SetEnvironmentVariableW(kNames[i], old_[i] ? old_[i]->c_str() : nullptr);
#else
      if (old_[i])
        setenv(kNames[i], old_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
#endif
    }
    old_.clear();
  }

 private:
#ifdef _WIN32
  static constexpr const wchar_t* kNames[] = {L"TMP", L"TEMP"};
  std::vector<std::optional<std::wstring>> old_;
#else
  static constexpr const char* kNames[] = {"TMPDIR"};
  std::vector<std::optional<std::string>> old_;
#endif
};

std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  return names;
}

class TWorkingFolderCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    base_ = fw::os::testing::MakeOwnFolder(fs::temp_directory_path(), "errvane-report-run-");
    if (base_.empty()) {
      ADD_FAILURE() << "no folder of the run's own could be made";
      return;
    }
    fs::create_directories(base_ / "work");
    fs::create_directories(base_ / "temp");
    temp_.Set(base_ / "temp");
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
    if (base_.empty()) return;
    std::error_code ec;
    fs::current_path(previous_, ec);
    temp_.Restore();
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
  TTemporaryFolderSetting temp_;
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
