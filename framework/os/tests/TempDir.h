// A fresh folder under the temporary folder for one test, removed with all it holds.
#pragma once

#include <atomic>
#include <string>

#include "framework/os/Os.h"

namespace fw::os::testing {

inline void RemoveTree(const UnicodeString& dir) {
  std::vector<DirEntry> entries;
  ListDirectory(dir, entries);
  for (const DirEntry& e : entries) {
    const UnicodeString path = IncludeTrailingPathDelimiter(dir) + e.Name;
    if (IsFolderLink(e)) {
      RemoveDirectory(path);  // the link itself, never what it points to
    } else if (e.Attributes & kAttrDirectory) {
      RemoveTree(path);
    } else {
      SetFileAttributes(path, kAttrNormal);
      DeleteFile(path);
    }
  }
  RemoveDirectory(dir);
}

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const std::string name = "altrovo-os-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    path_ = GetTempFolder() + UnicodeString(name.begin(), name.end());
    RemoveTree(path_);
    CreateDirectory(path_);
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const UnicodeString& Path() const { return path_; }
  // The path of name inside the folder.
  UnicodeString operator/(std::u16string_view name) const { return IncludeTrailingPathDelimiter(path_) + UnicodeString(name); }

 private:
  UnicodeString path_;
};

}  // namespace fw::os::testing
