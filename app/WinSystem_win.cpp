// The Windows side of the system facts: special folders, user, drives, file versions,
// the administrator test and the single-instance mutex.
#include "app/WinSystem.h"

#include <vector>

#include "framework/rtl/StringLists.h"
#include "framework/vcl/Win.h"

#include <shlobj.h>
#include <tlhelp32.h>

namespace altrovo {

namespace {

const wchar_t* W(const UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
UnicodeString FromW(const wchar_t* s) { return UnicodeString(reinterpret_cast<const char16_t*>(s)); }

// The single-instance mutex, kept open until the process ends.
HANDLE instanceMutex = nullptr;

// How long a restarted instance waits for the one that started it to end.
constexpr DWORD kRestartWaitMs = 15000;

// The id of the process that started this one; 0 when it cannot be told.
DWORD ParentProcessId() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

// True when the instance whose window was found started this process and has ended since.
// That is a restart after a crash: the crashed instance starts this one and ends right
// after, but its windows and mutex can outlive the start of this one by a moment; handing
// over to a window that is going away would leave the user with no program at all.
bool WaitForStartingInstance(HWND found) {
  DWORD owner = 0;
  GetWindowThreadProcessId(found, &owner);
  if (owner == 0 || owner != ParentProcessId()) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, owner);
  if (!process) return false;
  const bool ended = WaitForSingleObject(process, kRestartWaitMs) == WAIT_OBJECT_0;
  CloseHandle(process);
  // Its mutex was left behind: taking it over makes this the instance the next start finds.
  if (ended && instanceMutex) WaitForSingleObject(instanceMutex, 0);
  return ended;
}

}  // namespace

bool GetSystemVars() {
  ClearSystemVars();
  Tcv_WinSystemFolders& folders = WinSystemVars.Folders;
  folders.WindowsDir = GetSpecialFolder(CSIDL_Windows);
  folders.ProgramFilesDir = GetSpecialFolder(CSIDL_ProgramFiles);
  folders.CommonAppDataDir = GetSpecialFolder(CSIDL_CommonAppData);
  folders.CommonDocumentsDir = GetSpecialFolder(CSIDL_CommonDocuments);
  folders.TempDir = GetTempDir();
  Tcv_WinCurrentUser& user = WinSystemVars.CurrentUser;
  user.UserName = GetUserNameText();
  user.UserFlag = false;
  user.UserText.clear();
  user.PersonalDir = GetSpecialFolder(CSIDL_Personal);
  user.AppDataDir = GetSpecialFolder(CSIDL_AppData);
  user.LocalAppDataDir = GetSpecialFolder(CSIDL_LocalAppData);
  user.VideosDir = GetSpecialFolder(CSIDL_MyVideo);
  WinSystemVars.App.IsAdmin = IsUserAdmin();
  return true;
}

UnicodeString GetSpecialFolder(int csidl) {
  // Through the UTF-16 call, so that folders named outside the system code page (a user
  // name in another script) still lead to the right place.
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) || !list) return {};
  wchar_t path[MAX_PATH + 1] = {};
  const BOOL ok = SHGetPathFromIDListW(list, path);
  CoTaskMemFree(list);
  return ok ? FromW(path) : UnicodeString();
}

UnicodeString GetUserNameText() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!GetUserNameW(name, &size)) return {};
  return FromW(name);
}

bool ActivateRunningInstance(const UnicodeString& title, HWND__* ownAppWindow) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Altrovo");
  const DWORD error = GetLastError();
  if (!instanceMutex) {
    instanceMutex = mutex;
  } else if (mutex) {
    CloseHandle(mutex);
  }
  if (error != ERROR_ALREADY_EXISTS) return false;
  HWND found = nullptr;
  for (HWND wnd = FindWindowExW(nullptr, nullptr, L"TApplication", W(title)); wnd;
       wnd = FindWindowExW(nullptr, wnd, L"TApplication", W(title))) {
    if (wnd != ownAppWindow) {
      found = wnd;
      break;
    }
  }
  if (!found || WaitForStartingInstance(found)) return false;
  ShowWindow(found, SW_SHOWNORMAL);
  SetForegroundWindow(found);
  return true;
}

void GetFixedDrives(fw::TStrings& list) {
  for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
    const wchar_t root[] = {letter, L':', L'/', 0};
    if (GetDriveTypeW(root) == DRIVE_FIXED) list.Add(UnicodeString{static_cast<char16_t>(letter), u':', u'\\'});
  }
}

UnicodeString GetFileVersionString(const UnicodeString& fileName) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(W(fileName), &handle);
  if (size == 0) return u"?";
  std::vector<BYTE> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(W(fileName), 0, size, info.data()) ||
      !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return u"?";
  return fw::Format(u"%d.%d.%d.%d", {static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
                                     static_cast<int>(LOWORD(fixed->dwFileVersionMS)),
                                     static_cast<int>(HIWORD(fixed->dwFileVersionLS)),
                                     static_cast<int>(LOWORD(fixed->dwFileVersionLS))});
}

bool IsUserAdmin() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  bool admin = false;
  if (size != 0 && GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                 0, 0, &administrators)) {
      const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
      // Attributes are not looked at: a filtered token still lists the group.
      for (DWORD i = 0; i < groups->GroupCount && !admin; ++i)
        admin = EqualSid(groups->Groups[i].Sid, administrators) != 0;
      FreeSid(administrators);
    }
  }
  CloseHandle(token);
  return admin;
}

}  // namespace altrovo
