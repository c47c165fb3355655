// Facts about the machine and the program (its folder, the special folders, the user, the
// administrator test), the single-instance test, and small file-system helpers.
// Every operation reports failure by its result (false, empty text or "?"); none raises.
#pragma once

#include <string_view>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

struct HWND__;

namespace fw {
class TStrings;
}

namespace altrovo {

using fw::UnicodeString;

struct TmyApp {
  UnicodeString ExeDir;  // with a trailing path delimiter
  UnicodeString VersionText;
  bool IsAdmin = false;
};

struct Tcv_WinSystemFolders {
  UnicodeString WindowsDir;
  UnicodeString ProgramFilesDir;
  UnicodeString CommonAppDataDir;
  UnicodeString CommonDocumentsDir;
  UnicodeString TempDir;
};

struct Tcv_WinCurrentUser {
  UnicodeString UserName;
  bool UserFlag = false;  // always false
  UnicodeString UserText;  // always empty
  UnicodeString PersonalDir;
  UnicodeString AppDataDir;
  UnicodeString LocalAppDataDir;
  UnicodeString VideosDir;
};

struct Tcv_WinSystemVars {
  TmyApp App;
  Tcv_WinSystemFolders Folders;
  Tcv_WinCurrentUser CurrentUser;
};

extern Tcv_WinSystemVars WinSystemVars;

// Shell special-folder numbers the record uses.
enum : int {
  CSIDL_Personal = 5,
  CSIDL_MyVideo = 14,
  CSIDL_AppData = 26,
  CSIDL_LocalAppData = 28,
  CSIDL_CommonAppData = 35,
  CSIDL_Windows = 36,
  CSIDL_ProgramFiles = 38,
  CSIDL_CommonDocuments = 46,
};

// Unit start-up (nothing but its counter) and shut-down (empties the record).
void InitWinSystem();
void DoneWinSystem();

// Sets ExeDir from the program's path and empties every other field.
bool ClearSystemVars();
UnicodeString GetTempDir();
// True when the folder exists afterwards (created with every missing parent).
bool EnsureDirectory(const UnicodeString& folder);
// The text without the characters a file name may not hold: * / : < > ? | " and, so that
// a name never leads out of its folder, the backslash and control characters; then
// without trailing blanks and dots. A name the system keeps for a device (CON, NUL,
// COM1 ...) gets a leading "_", so that it names a file.
UnicodeString MakeValidFileName(std::u16string_view text);
// The version without trailing ".0" parts ("1.0.0.0" is "1.0", "2.5.1.0" "2.5.1"); "?"
// for a text without exactly three dots.
UnicodeString ShortenVersion(std::u16string_view version);

#ifdef _WIN32
// Fills the whole record.
bool GetSystemVars();
UnicodeString GetSpecialFolder(int csidl);
UnicodeString GetUserNameText();
// Creates the single-instance mutex "Altrovo"; when it existed already, looks for a
// top-level window of class "TApplication" titled title (not ownAppWindow), restores it,
// brings it to the front and answers true. A window of the process that started this one
// is a restart's: then it waits for that process to end and answers false.
bool ActivateRunningInstance(const UnicodeString& title, HWND__* ownAppWindow);
// Adds "C:\" and the like for every fixed drive from C to Z.
void GetFixedDrives(fw::TStrings& list);
// "1.2.3.4" from the file's version resource, or "?".
UnicodeString GetFileVersionString(const UnicodeString& fileName);
// True when the process token's groups hold the Builtin Administrators group.
bool IsUserAdmin();
#endif

}  // namespace altrovo
