// Folders, file names, settings files and registry strings of the reporter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/DateUtils.h"

#ifdef _WIN32
#include "framework/vcl/Win.h"
#endif

using namespace errvane;

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string Ansi(const fw::UnicodeString& s) { return fw::os::WideToAnsi(s); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  fw::os::FileHandle h = fw::os::FileCreate(fw::os::AnsiToWide(path), fw::os::kGenericWrite, 0,
                                            fw::os::Disposition::CreateAlways);
  ASSERT_NE(h, fw::os::kInvalidFile);
  ASSERT_EQ(fw::os::FileWrite(h, bytes.data(), static_cast<std::int64_t>(bytes.size())),
            static_cast<std::int64_t>(bytes.size()));
  fw::os::FileClose(h);
}

// The per-user library folder points into the test's own folder (only the environment
// decides it where the system has no shell folders).
class ErrvaneFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Ansi(dir_.Path());
#ifndef _WIN32
    setenv("AppData", root_.c_str(), 1);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    unsetenv("AppData");
#endif
  }
  std::string Path(const std::string& name) const { return root_ + kSep + name; }

  fw::os::testing::TempDir dir_;
  std::string root_;
};

TEST_F(ErrvaneFilesTest, ForceFoldersCreatesEveryMissingParent) {
  std::string deep = Path("a") + kSep + "b" + kSep + "c";
  EXPECT_TRUE(ForceFolders(deep + kSep));
  EXPECT_TRUE(fw::os::DirectoryExists(fw::os::AnsiToWide(deep)));
  EXPECT_TRUE(ForceFolders(deep));  // already there
  EXPECT_TRUE(ForceFolders("C:"));  // two characters count as existing
  EXPECT_TRUE(ForceFolders(""));
  // A file in the way: the folder cannot be made.
  WriteBytes(Path("file"), "x");
  EXPECT_FALSE(ForceFolders(Path("file") + kSep + "sub"));
}

TEST_F(ErrvaneFilesTest, CanOpenFileLeavesNoTrace) {
  std::string missing = Path("missing.txt");
  EXPECT_FALSE(CanOpenFile(missing, true));
  EXPECT_TRUE(CanOpenFile(missing, false));
  // Never created under its own name (another process could open it meanwhile), and the
  // name tried beside it is gone again.
  EXPECT_FALSE(fw::os::FileExists(fw::os::AnsiToWide(missing)));
  EXPECT_TRUE(std::filesystem::is_empty(root_));
  WriteBytes(Path("there.txt"), "kept");
  EXPECT_TRUE(CanOpenFile(Path("there.txt"), true));
  EXPECT_TRUE(CanOpenFile(Path("there.txt"), false));
  std::vector<AnsiString> lines;
  ASSERT_TRUE(LoadStringsFromFile(lines, Path("there.txt")));
  EXPECT_EQ(lines, std::vector<AnsiString>{"kept"});
  EXPECT_FALSE(CanOpenFile(root_, false));  // a folder is no file
}

TEST_F(ErrvaneFilesTest, MakeAccessibleFileNameMovesIntoTheLibraryFolder) {
  // A place that cannot be written: a folder that does not exist under a file.
  WriteBytes(Path("blocker"), "x");
  AnsiString name = Path("blocker") + kSep + "Report.log";
  ASSERT_TRUE(MakeAccessibleFileName(name, false, false));
  std::string library = GetLibraryUserFolder();
  EXPECT_EQ(name, library + kSep + "Report.log");
  // With the executable's subfolder.
  AnsiString other = Path("blocker") + kSep + "Other.log";
  ASSERT_TRUE(MakeAccessibleFileName(other, true, false));
  EXPECT_EQ(other.rfind(library + kSep, 0), 0u);
  EXPECT_NE(other, library + kSep + "Other.log");
  EXPECT_EQ(other.substr(other.size() - 10), std::string(1, kSep) + "Other.log");
  // A readable file stays where it is.
  WriteBytes(Path("here.log"), "x");
  AnsiString here = Path("here.log");
  EXPECT_TRUE(MakeAccessibleFileName(here, true, true));
  EXPECT_EQ(here, Path("here.log"));
#ifdef _WIN32
  // The real per-user folder was used: take away what the test put there.
  fw::os::testing::RemoveTree(fw::os::AnsiToWide(other.substr(0, other.size() - 10)));
#endif
}

TEST_F(ErrvaneFilesTest, IniStringsRoundTripAndStayBounded) {
  std::string file = Path("Errvane.ini");
  EXPECT_EQ(ReadIniString(file, "User", "Name", "none"), "none");
  ASSERT_TRUE(WriteIniString(file, "User", "Name", "Ann"));
  ASSERT_TRUE(WriteIniString(file, "Coordinates", "Left", "12"));
  EXPECT_EQ(ReadIniString(file, "user", "name", "none"), "Ann");
  EXPECT_EQ(ReadIniString(file, "Coordinates", "Left", ""), "12");
  // Values are cut at the reporter's limit.
  ASSERT_TRUE(WriteIniString(file, "User", "Long", std::string(5000, 'v')));
  EXPECT_EQ(ReadIniString(file, "User", "Long", "").size(), kMaxIniValue);
  // A settings file beyond reason is neither read nor rewritten.
  std::string big = Path("big.ini");
  WriteBytes(big, "[User]\r\nName=Bob\r\n" + std::string(kMaxTextFileSize, ';'));
  EXPECT_EQ(ReadIniString(big, "User", "Name", "dflt"), "dflt");
  EXPECT_FALSE(WriteIniString(big, "User", "Name", "x"));
}

TEST_F(ErrvaneFilesTest, DamagedIniFilesGiveValuesOrDefaults) {
  const std::string seed = "[Coordinates]\r\nLeft=10\r\nTop=20\r\n[User]\r\nName=Ann\r\nMail=a@b\r\n";
  std::mt19937 rng(1234);
  std::string file = Path("fuzz.ini");
  for (int round = 0; round < 200; ++round) {
    std::string bytes = seed;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % (bytes.size() + 1);
      switch (rng() % 4) {
        case 0: if (at < bytes.size()) bytes[at] = static_cast<char>(rng()); break;
        case 1: bytes.insert(at, 1, static_cast<char>(rng())); break;
        case 2: if (at < bytes.size()) bytes.erase(at, 1 + rng() % 8); break;
        default: bytes.insert(at, std::string(rng() % 3000, static_cast<char>(rng())));
      }
    }
    WriteBytes(file, bytes);
    AnsiString v = ReadIniString(file, "User", "Name", "dflt");
    EXPECT_LE(v.size(), kMaxIniValue);
    std::vector<AnsiString> lines;
    EXPECT_TRUE(LoadStringsFromFile(lines, file));
  }
}

TEST_F(ErrvaneFilesTest, FileDatesAndNames) {
  EXPECT_EQ(GetFileModifiedDate(Path("none")), 0.0);
  WriteBytes(Path("dated"), "x");
  double d = GetFileModifiedDate(Path("dated"));
  // Written just now: within a day of the clock (the date-time of 2020-01-01 is 43831).
  EXPECT_GT(d, 43831.0);
  EXPECT_LT(std::abs(d - fw::Now()), 1.0);
  EXPECT_EQ(ExpandLongFileName(Path("dated")), Path("dated"));
  EXPECT_EQ(CharsetOfCodePage(1252), 0);
  EXPECT_EQ(CharsetOfCodePage(1251), 204);
  EXPECT_EQ(CharsetOfCodePage(932), 128);
  EXPECT_EQ(CharsetOfCodePage(12345), 1);
  std::vector<AnsiString> lines;
  EXPECT_FALSE(LoadStringsFromFile(lines, Path("none")));
  WriteBytes(Path("lines"), "a\r\nb\nc\rd\r\n");
  ASSERT_TRUE(LoadStringsFromFile(lines, Path("lines")));
  EXPECT_EQ(lines, (std::vector<AnsiString>{"a", "b", "c", "d"}));
}

#ifndef _WIN32
// Without the "AppData" variable the per-user folder still has an absolute path: a relative
// one (the Windows answer, a single backslash) would put it into the working folder.
TEST_F(ErrvaneFilesTest, WithoutAppDataThePerUserFolderIsNeverRelative) {
  struct TSaved {
    const char* Name;
    bool Had;
    std::string Value;
  };
  std::vector<TSaved> saved;
  for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v != nullptr, v ? v : ""});
  }
  unsetenv("AppData");
  struct TCase {
    const char* dataHome;  // nullptr: unset
    const char* home;
    std::string expected;
  };
  const std::string temp = Ansi(fw::os::GetTempFolder());
  const TCase cases[] = {
      {"/data/home", "/home/u", "/data/home/Errvane"},
      {nullptr, "/home/u", "/home/u/.local/share/Errvane"},
      {"relative", "/home/u/", "/home/u/.local/share/Errvane"},
      {nullptr, nullptr, temp + (temp.back() == '/' ? "" : "/") + "Errvane"},
      {"", "", temp + (temp.back() == '/' ? "" : "/") + "Errvane"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.dataHome ? c.dataHome : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    if (c.dataHome) setenv("XDG_DATA_HOME", c.dataHome, 1);
    else unsetenv("XDG_DATA_HOME");
    if (c.home) setenv("HOME", c.home, 1);
    else unsetenv("HOME");
    EXPECT_EQ(GetLibraryUserFolder(), c.expected);
  }
  for (const TSaved& s : saved) {
    if (s.Had) setenv(s.Name, s.Value.c_str(), 1);
    else unsetenv(s.Name);
  }
}
#endif

#ifdef _WIN32
TEST_F(ErrvaneFilesTest, FoldersOfTheSystem) {
  EXPECT_FALSE(GetWindowsFolder().empty());
  AnsiString appData = GetAppDataFolder();
  EXPECT_FALSE(appData.empty());
  EXPECT_EQ(GetLibraryUserFolder(), ExcludeTrailingBackslash(appData) + "\\Errvane");
  EXPECT_EQ(SettingsFilePath("Errvane.ini"), GetLibraryUserFolder() + "\\Errvane.ini");
  // A short name comes back long.
  std::string longName = Path("LongFileNameForTheTest.txt");
  WriteBytes(longName, "x");
  char shortName[MAX_PATH] = {};
  DWORD n = GetShortPathNameA(longName.c_str(), shortName, MAX_PATH);
  if (n > 0 && n < MAX_PATH && std::string(shortName).find('~') != std::string::npos) {
    EXPECT_EQ(ExpandLongFileName(shortName), ExpandLongFileName(longName));
    std::string partly = std::string(shortName) + "\\missing~1\\x";
    EXPECT_EQ(ExpandLongFileName(partly).substr(ExpandLongFileName(partly).size() - 12), "\\missing~1\\x");
  }
}

// Registry values of the test's own key under HKEY_CURRENT_USER\Software.
class ErrvaneRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = "Software\\ErrvaneTest-" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (h_) RegCloseKey(h_);
    RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str());
  }
  void Set(const char* name, DWORD type, const std::string& bytes) {
    // A value larger than the Wine server's request pipe holds is sent in more than one
    // piece; when the busy server stops the thread between two pieces, Wine ends that
    // thread ("partial write") instead of going on. So such a value is set from a thread
    // of its own, and set again should that thread end before the call returned.
    struct TSet {
      HKEY Key;
      const char* Name;
      DWORD Type;
      const std::string* Bytes;
      LONG Result = -1;
    } set{h_, name, type, &bytes};
    auto call = [](void* p) -> DWORD {
      auto* s = static_cast<TSet*>(p);
      s->Result = RegSetValueExA(s->Key, s->Name, 0, s->Type, reinterpret_cast<const BYTE*>(s->Bytes->data()),
                                 static_cast<DWORD>(s->Bytes->size()));
      return 0;
    };
    for (int attempt = 0; attempt < 5 && set.Result == -1; ++attempt) {
      HANDLE thread = CreateThread(nullptr, 0, call, &set, 0, nullptr);
      ASSERT_NE(thread, nullptr);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    ASSERT_EQ(set.Result, ERROR_SUCCESS);
  }
  std::string key_;
  HKEY h_ = nullptr;
};

TEST_F(ErrvaneRegistryTest, StringsAreReadWholeAndNothingElse) {
  auto root = reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER);
  Set("Plain", REG_SZ, std::string("hello", 6));
  Set("NoZero", REG_SZ, "abc");  // stored without its terminating zero
  Set("Inner", REG_SZ, std::string("ab\0cd\0", 6));
  Set("Number", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  Set("Empty", REG_SZ, "");
  Set("Huge", REG_SZ, std::string(kMaxRegistryValue + 10, 'h'));
  EXPECT_EQ(ReadRegistryString(root, key_, "Plain"), "hello");
  EXPECT_EQ(ReadRegistryString(root, "\\" + key_, "Plain"), "hello");
  EXPECT_EQ(ReadRegistryString(root, key_, "NoZero"), "abc");
  EXPECT_EQ(ReadRegistryString(root, key_, "Inner"), "ab");
  EXPECT_EQ(ReadRegistryString(root, key_, "Number"), "");
  EXPECT_EQ(ReadRegistryString(root, key_, "Empty"), "");
  EXPECT_EQ(ReadRegistryString(root, key_, "Huge"), "");
  EXPECT_EQ(ReadRegistryString(root, key_, "Missing"), "");
  EXPECT_EQ(ReadRegistryString(root, key_ + "\\NoSuchKey", "Plain"), "");
}
#endif

}  // namespace
