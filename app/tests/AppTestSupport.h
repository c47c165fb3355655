// What the application's tests share: fresh global state per test, the debug-log lines a
// test caused, and a temporary folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Unit_IWGlobal.h"
#include "app/VistrelUserLog.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "logging/Vistrel.h"
#include "utility/WexkitUnicode.h"

namespace altrovo::testing {

using fw::UnicodeString;

// Collects the titles the application logs, in order; an empty title is an empty line.
class LogCapture {
 public:
  LogCapture() : client_(u"AppTests") {
    client_.SetEnabled(true);
    client_.SetOnLogEntry([this](vistrel::TVistrel&, vistrel::TVistrelLogEntry& entry) { Lines.push_back(entry.Title); });
    SetDebugLogSession(client_.AddSession(u"DebugLog", false));
  }
  ~LogCapture() { SetDebugLogSession(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<UnicodeString> Lines;

 private:
  vistrel::TVistrel client_;
};

// The unit's state made afresh for each test.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitIWGlobal();
    IWSettings.Cancel = false;
  }
  void TearDown() override {
    ProcessMessagesHook = nullptr;
    ErrorMessageHook = nullptr;
    DoneIWGlobal();
  }
};

inline void RemoveTree(const UnicodeString& dir) {
  std::vector<fw::os::DirEntry> entries;
  fw::os::ListDirectory(dir, entries);
  for (const fw::os::DirEntry& e : entries) {
    const UnicodeString path = fw::IncludeTrailingPathDelimiter(dir) + e.Name;
    if (fw::os::IsFolderLink(e)) {
      fw::os::RemoveDirectory(path);  // the link itself, never what it points to
    } else if (e.Attributes & fw::os::kAttrDirectory) {
      RemoveTree(path);
    } else {
      fw::os::SetFileAttributes(path, fw::os::kAttrNormal);
      fw::os::DeleteFile(path);
    }
  }
  fw::os::RemoveDirectory(dir);
}

// A fresh folder in the temporary folder, removed with everything in it. Path() ends in
// the path delimiter.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const std::string name =
        "altrovo-app-" + std::to_string(fw::os::GetCurrentProcessId()) + "-" + std::to_string(counter++);
    path_ = fw::os::GetTempFolder() + UnicodeString(name.begin(), name.end());
    RemoveTree(path_);
    fw::os::CreateDirectory(path_);
    path_ += fw::os::PathDelimiter();
  }
  ~TempDir() { RemoveTree(path_.substr(0, path_.size() - 1)); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const UnicodeString& Path() const { return path_; }
  UnicodeString operator/(std::u16string_view name) const { return path_ + UnicodeString(name); }

 private:
  UnicodeString path_;
};

// Sets a file's last-write time to a UTC file time (100 ns units since 1601-01-01).
void SetWriteTime(const UnicodeString& path, std::uint64_t fileTime);

// Writes bytes to a new file (replacing one that is there).
inline void WriteFile(const UnicodeString& path, std::string_view bytes) {
  const fw::os::FileHandle h =
      fw::os::FileCreate(path, fw::os::kGenericWrite, 0, fw::os::Disposition::CreateAlways);
  ASSERT_NE(h, fw::os::kInvalidFile) << fw::ToUtf8(path);
  ASSERT_EQ(fw::os::FileWrite(h, bytes.data(), static_cast<std::int64_t>(bytes.size())),
            static_cast<std::int64_t>(bytes.size()));
  fw::os::FileClose(h);
}

inline std::string ReadFile(const UnicodeString& path) {
  const fw::os::FileHandle h =
      fw::os::FileCreate(path, fw::os::kGenericRead, fw::os::kShareRead, fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile) return "<missing>";
  std::string bytes(static_cast<std::size_t>(fw::os::FileGetSize(h)), '\0');
  fw::os::FileRead(h, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  fw::os::FileClose(h);
  return bytes;
}

// The UTF-16 little-endian bytes of text, with the byte-order mark.
inline std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

}  // namespace altrovo::testing
