// The reporter writes files of fixed names in the temporary folder (the archive, the log's
// copy, the last web page). Under Wine every program of one prefix has the same temporary
// folder, so two test runs at once (two build folders, or a suite beside a hand run) would
// write, send and remove each other's. A program that links this file gets a temporary
// folder of its own for its whole run (its child processes inherit it), removed at the end.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "framework/os/tests/OwnFolder.h"

namespace {

class TOwnTempFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = fw::os::testing::MakeOwnFolder(std::filesystem::temp_directory_path(), "errvane-temp-");
    ASSERT_FALSE(folder_.empty()) << "no temporary folder of the run's own could be made";
    for (int i = 0; i < 2; ++i) {
      wchar_t old[32768];
      const DWORD n = ::GetEnvironmentVariableW(kNames[i], old, 32768);
      old_[i] = n > 0 && n < 32768 ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt;
      ::SetEnvironmentVariableW(kNames[i], folder_.wstring().c_str());
    }
  }
  void TearDown() override {
    if (folder_.empty()) return;
    for (int i = 0; i < 2; ++i) ::SetEnvironmentVariableW(kNames[i], old_[i] ? old_[i]->c_str() : nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  static constexpr const wchar_t* kNames[2] = {L"TMP", L"TEMP"};
  std::filesystem::path folder_;
  std::optional<std::wstring> old_[2];
};

// Registered before main runs; the test framework owns (and frees) it.
[[maybe_unused]] const bool gOwnTempFolderRegistered = [] {
  ::testing::AddGlobalTestEnvironment(new TOwnTempFolder);
  return true;
}();

}  // namespace
