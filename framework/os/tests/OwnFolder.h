// A scratch folder that no other process has: made under a parent folder (the temporary one,
// by default) with a random name and an exclusive create, so that two test runs at once (two
// suites, a suite beside a hand run, native beside Wine) never write, clear or read each
// other's files. A process id is no such name: every Wine server hands out its own, so two
// prefixes (or Wine beside a native run) give the same ids; nor is an unseeded std::rand()
// or a test framework's seed, which are the same in every run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fw::os::testing {

// A new, empty folder under parent named prefix and a random part; empty when none could be made.
inline std::filesystem::path MakeOwnFolder(const std::filesystem::path& parent, const std::string& prefix) {
  std::random_device device;
  const auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32 | device()) ^ now);
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  for (int attempt = 0; attempt < 64; ++attempt) {
    char part[17];
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random()));
    const std::filesystem::path folder = parent / (prefix + part);
    // False without an error: the name was taken (by another run, say); another is drawn.
    if (std::filesystem::create_directory(folder, ec)) return folder;
  }
  return {};
}

// Such a folder under the temporary folder, removed with all it holds at the end.
class OwnTempFolder {
 public:
  explicit OwnTempFolder(const std::string& prefix)
      : path_(MakeOwnFolder(std::filesystem::temp_directory_path(), prefix)) {}
  ~OwnTempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  OwnTempFolder(const OwnTempFolder&) = delete;
  OwnTempFolder& operator=(const OwnTempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of name inside the folder.
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace fw::os::testing
