// The reporter's folders, file names and settings files. What the platform answers (shell
// folders, long names, file times, the registry) sits in ErrvaneUtils_win/_posix.
#include <atomic>
#include <cmath>
#include <cstdio>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"
#include "framework/rtl/IniFiles.h"

namespace errvane {

// Platform parts.
std::uint64_t FileWriteTimeUtc(const AnsiString& name);  // FILETIME, 0 when not found
unsigned UserAnsiCodePage();                               // 0 when unknown
AnsiString LastResortAppDataFolder();                      // see GetAppDataFolder

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

bool IsSep(char c) { return c == '\\' || c == '/'; }

fw::UnicodeString Wide(std::string_view s) { return fw::os::AnsiToWide(AnsiString(s)); }

AnsiString WithoutTrailingSeparator(AnsiString s) {
  while (s.size() > 1 && IsSep(s.back())) s.pop_back();
  return s;
}

// The folder part of a path: "C:\a" -> "C:\", "/a" -> "/", "a\b" -> "a", "a" -> "".
AnsiString ParentOf(const AnsiString& path) {
  std::size_t p = path.find_last_of("\\/");
  if (p == AnsiString::npos) return {};
  if (p == 0) return path.substr(0, 1);
  if (p == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, p);
}

AnsiString FileNameOf(std::string_view path) {
  std::size_t p = path.find_last_of("\\/:");
  return AnsiString(p == std::string_view::npos ? path : path.substr(p + 1));
}

AnsiString Join(const AnsiString& folder, std::string_view name) {
  if (folder.empty()) return AnsiString(name);
  return IsSep(folder.back()) ? folder + AnsiString(name) : folder + kSep + AnsiString(name);
}

bool ForceFoldersPlain(const AnsiString& folder) {
  AnsiString f = WithoutTrailingSeparator(folder);
  if (f.size() <= 2) return true;
  if (fw::os::DirectoryExists(Wide(f))) return true;
  AnsiString parent = WithoutTrailingSeparator(ParentOf(f));
  if (parent == f) return true;
  // Each level is shorter than the last: the recursion ends.
  if (!parent.empty() && !ForceFoldersPlain(parent)) return false;
  fw::os::CreateDirectory(Wide(f));
  return fw::os::DirectoryExists(Wide(f));
}

// The size of a file, -1 when it cannot be opened.
std::int64_t SizeOfFile(const AnsiString& name) {
  fw::os::FileHandle h = fw::os::FileCreate(Wide(name), fw::os::kGenericRead,
                                            fw::os::kShareRead | fw::os::kShareWrite | fw::os::kShareDelete,
                                            fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile) return -1;
  std::int64_t size = fw::os::FileGetSize(h);
  fw::os::FileClose(h);
  return size;
}

}  // namespace

AnsiString GetAppDataFolder() {
  AnsiString folder = GetSpecialFolder(26);
  if (folder.empty()) folder = GetVariableValue("AppData");
  if (folder.empty()) folder = LastResortAppDataFolder();
  return folder;
}

AnsiString GetLibraryUserFolder() { return Join(WithoutTrailingSeparator(GetAppDataFolder()), "Errvane"); }

AnsiString GetSettingsFolder() { return GetLibraryUserFolder(); }

bool ForceFolders(std::string_view folder) { return ForceFoldersPlain(ExcludeTrailingBackslash(ExpandVariables(folder))); }

double GetFileModifiedDate(std::string_view name) {
  std::uint64_t utc = name.empty() ? 0 : FileWriteTimeUtc(AnsiString(name));
  if (utc == 0) return 0;
  // FILETIME counts 100 ns from 1601-01-01; the date-time value counts days from 1899-12-30.
  constexpr double kTicksPerDay = 864e9;
  constexpr double kDaysFrom1601 = 109205.0;
  return static_cast<double>(fw::os::FileTimeToLocalFileTime(utc)) / kTicksPerDay - kDaysFrom1601;
}

bool CanOpenFile(std::string_view name, bool readOnly) {
  if (name.empty()) return false;
  fw::UnicodeString w = Wide(name);
  const fw::Cardinal share = fw::os::kShareRead | fw::os::kShareWrite;
  if (readOnly) {
    fw::os::FileHandle h = fw::os::FileCreate(w, fw::os::kGenericRead, share, fw::os::Disposition::OpenExisting);
    if (h == fw::os::kInvalidFile) return false;
    fw::os::FileClose(h);
    return true;
  }
  if (fw::os::FileExists(w)) {
    fw::os::FileHandle h = fw::os::FileCreate(w, fw::os::kGenericRead | fw::os::kGenericWrite, share,
                                              fw::os::Disposition::OpenExisting);
    if (h == fw::os::kInvalidFile) return false;
    fw::os::FileClose(h);
    return true;
  }
  if (fw::os::DirectoryExists(w)) return false;
  // A missing file is tried under a name of this process's own beside it: a file made and
  // deleted under the name itself could be opened meanwhile by another process, which would
  // then write its reports into a file that no longer has a name.
  static std::atomic<unsigned> probes{0};
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%08X%04X.probe", static_cast<unsigned>(fw::os::GetCurrentProcessId()),
                probes.fetch_add(1) & 0xFFFFu);
  fw::UnicodeString probe = Wide(AnsiString(name) + suffix);
  fw::os::FileHandle h = fw::os::FileCreate(probe, fw::os::kGenericRead | fw::os::kGenericWrite, 0,
                                            fw::os::Disposition::CreateNew, fw::os::kFlagDeleteOnClose);
  if (h == fw::os::kInvalidFile) return false;
  fw::os::FileClose(h);
  fw::os::DeleteFile(probe);  // when closing did not remove it already
  return true;
}

bool MoveToUserFolder(AnsiString& name, bool useExeSubfolder, bool readOnly) {
  AnsiString expanded = ExpandVariables(name);
  AnsiString folder = GetLibraryUserFolder();
  if (!ForceFoldersPlain(folder)) return false;
  if (useExeSubfolder) {
    AnsiString exe = FileNameOf(GetExeFileName());
    std::size_t dot = exe.find_last_of('.');
    if (dot != AnsiString::npos) exe.erase(dot);
    if (!exe.empty()) {
      folder = Join(folder, exe);
      if (!ForceFoldersPlain(folder)) return false;
    }
  }
  AnsiString file = FileNameOf(expanded);
  if (file.empty()) return false;
  AnsiString moved = Join(folder, file);
  if (!CanOpenFile(moved, readOnly)) return false;
  name = moved;
  return true;
}

bool MakeAccessibleFileName(AnsiString& name, bool useExeSubfolder, bool readOnly) {
  AnsiString expanded = ExpandVariables(name);
  if (CanOpenFile(expanded, readOnly)) {
    name = expanded;
    return true;
  }
  return MoveToUserFolder(name, useExeSubfolder, readOnly);
}

bool LoadStringsFromFile(std::vector<AnsiString>& list, std::string_view name) {
  list.clear();
  // Read-only, and nobody may write while the lines are read.
  fw::os::FileHandle h =
      fw::os::FileCreate(Wide(name), fw::os::kGenericRead, fw::os::kShareRead, fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile) return false;
  std::int64_t size = fw::os::FileGetSize(h);
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxTextFileSize) {
    fw::os::FileClose(h);
    return false;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::int64_t got = size ? fw::os::FileReadAt(h, 0, bytes.data(), size) : 0;
  fw::os::FileClose(h);
  if (got < 0) return false;
  bytes.resize(static_cast<std::size_t>(got));
  // Lines end at CR LF, LF or CR; a last line without an end counts when not empty.
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') ++i;
    list.push_back(bytes.substr(start, i - start));
    if (i < bytes.size() && bytes[i] == '\r') ++i;
    if (i < bytes.size() && bytes[i] == '\n') ++i;
  }
  return true;
}

AnsiString SettingsFilePath(std::string_view file) {
  if (file.find_first_of("\\/:") != std::string_view::npos) return AnsiString(file);
  return Join(GetSettingsFolder(), file);
}

AnsiString ReadIniString(std::string_view file, std::string_view section, std::string_view key,
                         std::string_view defaultValue) {
  AnsiString path = SettingsFilePath(file);
  if (!MakeAccessibleFileName(path, false, false)) return AnsiString(defaultValue);
  try {
    std::int64_t size = SizeOfFile(path);
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxTextFileSize) return AnsiString(defaultValue);
    fw::TIniFile ini(Wide(path));
    AnsiString value = fw::os::WideToAnsi(ini.ReadString(Wide(section), Wide(key), Wide(defaultValue)));
    if (value.size() > kMaxIniValue) value.resize(kMaxIniValue);
    return value;
  } catch (...) {
    return AnsiString(defaultValue);
  }
}

bool WriteIniString(std::string_view file, std::string_view section, std::string_view key, std::string_view value) {
  AnsiString path = SettingsFilePath(file);
  if (!MakeAccessibleFileName(path, false, false)) return false;
  // The settings file is rewritten whole: one that has grown beyond reason is left alone.
  std::int64_t size = SizeOfFile(path);
  if (size > 0 && static_cast<std::uint64_t>(size) > kMaxTextFileSize) return false;
  try {
    fw::TIniFile ini(Wide(path));
    ini.WriteString(Wide(section), Wide(key), Wide(value));
    return true;
  } catch (...) {
    return false;
  }
}

int GetUTCOffsetHours() {
  // The bias is what local time needs to become UTC.
  return static_cast<int>(std::lround(-fw::os::GetTimeZoneBias() / 60.0));
}

std::uint8_t CharsetOfCodePage(unsigned codePage) {
  struct TPair {
    unsigned CodePage;
    std::uint8_t Charset;
  };
  static const TPair kPairs[] = {{1252, 0},   {932, 128},  {949, 129},  {1361, 130}, {936, 134},
                                 {950, 136},  {1253, 161}, {1254, 162}, {1258, 163}, {1255, 177},
                                 {1256, 178}, {1257, 186}, {1251, 204}, {874, 222},  {1250, 238}};
  for (const TPair& p : kPairs)
    if (p.CodePage == codePage) return p.Charset;
  return 1;  // the default character set
}

std::uint8_t GetDefaultCharset() {
  unsigned cp = UserAnsiCodePage();
  if (cp == 0) cp = fw::os::GetAnsiCodePage();
  return CharsetOfCodePage(cp);
}

}  // namespace errvane
