// The Windows side of the system facts: special folders, user, drives, file versions,
// the administrator test and the single-instance mutex.
#include "app/WinSystem.h"

#include <vector>

#include "framework/rtl/StringLists.h"
#include "framework/vcl/Win.h"

#include <shlobj.h>

namespace altrovo {

namespace {

const wchar_t* W(const UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
UnicodeString FromW(const wchar_t* s) { return UnicodeString(reinterpret_cast<const char16_t*>(s)); }

// The single-instance mutex, kept open until the process ends.
HANDLE instanceMutex = nullptr;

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
  if (!found) return false;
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
