// Symbolic links to folders for tests of code that must not follow them. Windows makes them
// with CreateSymbolicLinkW where the user may (developer mode); Wine pretends to make them
// and makes nothing, so there the link is made on the Unix side, with ln run through Wine
// (which starts Unix programs), and Wine then lists it as a folder with the reparse-point
// attribute. Where neither works, MakeFolderLink answers false and the test is skipped.
#pragma once

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

#ifdef _WIN32
#include "framework/vcl/Win.h"
// The OS layer's functions of these names are meant, not the Win32 macros.
#undef CreateDirectory
#undef DeleteFile
#undef GetFileAttributes
#undef GetModuleFileName
#undef RemoveDirectory
#undef SetFileAttributes
#include <string>
#else
#include <unistd.h>
#endif

namespace fw::os::testing {

#ifdef _WIN32
namespace detail {

inline const wchar_t* W(const UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The Unix path of a Windows path under Wine; empty elsewhere.
inline std::string WineUnixPath(const UnicodeString& path) {
  using UnixPathFn = char*(CDECL*)(const wchar_t*);
  const auto fn = reinterpret_cast<UnixPathFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return {};
  char* unixPath = fn(W(path));
  if (!unixPath) return {};
  std::string result = unixPath;
  ::HeapFree(::GetProcessHeap(), 0, unixPath);
  return result;
}

// A word for the shell (the paths of a test hold no quotes).
inline std::string Quoted(const std::string& s) { return "'" + s + "'"; }

inline bool IsReparsePoint(const UnicodeString& path) {
  const DWORD a = ::GetFileAttributesW(W(path));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The folder that holds path.
inline UnicodeString FolderOf(const UnicodeString& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == UnicodeString::npos ? UnicodeString(u".") : path.substr(0, slash);
}

// Runs a Unix shell command through Wine, which starts a Unix program and hands back no
// process to wait for; so the caller names the folder the command changes and waits for
// its change notifications until done() holds (or, as a safety net, 30 s pass without
// one). Answers done() at the end.
template <class Done>
bool RunUnix(const std::string& command, const UnicodeString& watchedFolder, Done done) {
  HANDLE watch = ::FindFirstChangeNotificationW(W(watchedFolder), FALSE,
                                                FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME);
  if (watch == INVALID_HANDLE_VALUE) return false;
  const UnicodeString wide = AnsiToWide("/bin/sh -c \"" + command + "\"", 65001);
  std::wstring line(W(wide));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    if (pi.hThread) ::CloseHandle(pi.hThread);
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    while (!done() && ::WaitForSingleObject(watch, 30000) == WAIT_OBJECT_0) ::FindNextChangeNotification(watch);
  }
  ::FindCloseChangeNotification(watch);
  return done();
}

}  // namespace detail

// target is taken as a link takes it: relative to the folder that holds the link.
inline bool MakeFolderLink(const UnicodeString& link, const UnicodeString& target) {
  constexpr DWORD kAllowUnprivileged = 0x2;
  if (::CreateSymbolicLinkW(detail::W(link), detail::W(target), SYMBOLIC_LINK_FLAG_DIRECTORY | kAllowUnprivileged) &&
      detail::IsReparsePoint(link))
    return true;
  const std::string unixLink = detail::WineUnixPath(link);
  if (unixLink.empty()) return false;
  std::string unixTarget = ToUtf8(target);
  for (char& c : unixTarget)
    if (c == '\\') c = '/';
  return detail::RunUnix("ln -s " + detail::Quoted(unixTarget) + " " + detail::Quoted(unixLink), detail::FolderOf(link),
                         [&] { return detail::IsReparsePoint(link); });
}

// Removes the link itself; what it points to stays.
inline bool RemoveFolderLink(const UnicodeString& link) {
  if (!detail::IsReparsePoint(link)) return false;
  ::RemoveDirectoryW(detail::W(link));
  // Wine answers success but keeps a Unix link: removed on the Unix side.
  const auto gone = [&] { return ::GetFileAttributesW(detail::W(link)) == INVALID_FILE_ATTRIBUTES; };
  if (gone()) return true;
  const std::string unixLink = detail::WineUnixPath(link);
  return !unixLink.empty() && detail::RunUnix("rm " + detail::Quoted(unixLink), detail::FolderOf(link), gone);
}
#else
inline bool MakeFolderLink(const UnicodeString& link, const UnicodeString& target) {
  std::string unixTarget = ToUtf8(target);
  for (char& c : unixTarget)
    if (c == '\\') c = '/';
  return ::symlink(unixTarget.c_str(), ToUtf8(link).c_str()) == 0;
}

inline bool RemoveFolderLink(const UnicodeString& link) { return ::unlink(ToUtf8(link).c_str()) == 0; }
#endif

// Removes a link when it leaves scope, before the folders around it are removed.
class FolderLink {
 public:
  FolderLink(UnicodeString link, const UnicodeString& target) : link_(std::move(link)) {
    made_ = MakeFolderLink(link_, target);
  }
  ~FolderLink() {
    if (made_) RemoveFolderLink(link_);
  }
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;
  explicit operator bool() const { return made_; }

 private:
  UnicodeString link_;
  bool made_ = false;
};

}  // namespace fw::os::testing
