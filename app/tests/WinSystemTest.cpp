// System facts, the single-instance test, file names and versions.
#include <gtest/gtest.h>

#include "app/WinSystem.h"
#include "app/tests/AppTestSupport.h"
#include "framework/rtl/DateUtils.h"

#ifdef _WIN32
#include "app/Unit_RegistryCompare.h"
#include "framework/vcl/Win.h"
#include "utility/WexkitRegistry.h"
#endif

namespace altrovo {
namespace {

using testing::TempDir;

TEST(WinSystemTest, MakeValidFileName) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"Setup: new/beta?", u"Setup newbeta"},
      {u"Report...", u"Report"},
      {u"Report  ", u"Report"},
      {u"Report. . ", u"Report"},
      {u"***", u""},
      {u"a<b>c|d\"e*f", u"abcdef"},
      // Never out of the result folder, never a control character.
      {u"..\\..\\evil", u"....evil"},
      {u"sub\\name", u"subname"},
      {u"tab\there\r\n", u"tabhere"},
      // Names the system keeps for devices get a leading underscore.
      {u"CON", u"_CON"},
      {u"nul", u"_nul"},
      {u"Com1", u"_Com1"},
      {u"LPT9.backup", u"_LPT9.backup"},
      {u"aux .txt", u"_aux .txt"},
      {u"CON 1", u"CON 1"},
      {u"CONSOLE", u"CONSOLE"},
      {u"COM0", u"COM0"},
      {u"Caf\u00E9 \u65E5\u672C", u"Caf\u00E9 \u65E5\u672C"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MakeValidFileName(in), out) << fw::ToUtf8(in);
}

TEST(WinSystemTest, ShortenVersion) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"1.0.0.0", u"1.0"},     {u"2.5.0.0", u"2.5"},           {u"2.5.1.0", u"2.5.1"}, {u"1.0.0.1", u"1.0.0.1"},
      {u"3.10.0.20", u"3.10.0.20"}, {u"1.2", u"?"},              {u"", u"?"},            {u"1.2.3.4.5", u"?"},
      {u"0.0.0.0", u"0.0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ShortenVersion(in), out) << fw::ToUtf8(in);
}

TEST(WinSystemTest, EnsureDirectoryCreatesMissingParents) {
  TempDir dir;
  const char16_t d = fw::os::PathDelimiter();
  const UnicodeString deep = dir / u"a" + d + u"b" + d + u"c";
  EXPECT_TRUE(EnsureDirectory(deep));
  EXPECT_TRUE(fw::os::DirectoryExists(deep));
  EXPECT_TRUE(EnsureDirectory(deep));
  testing::WriteFile(dir / u"file", "x");
  EXPECT_FALSE(EnsureDirectory(dir / u"file" + d + u"sub"));
  EXPECT_FALSE(EnsureDirectory(u""));
}

TEST(WinSystemTest, ClearSystemVarsKeepsOnlyTheProgramFolder) {
  WinSystemVars.Folders.TempDir = u"x";
  WinSystemVars.App.IsAdmin = true;
  EXPECT_TRUE(ClearSystemVars());
  EXPECT_EQ(WinSystemVars.App.ExeDir, fw::ExtractFilePath(fw::os::GetModuleFileName()));
  EXPECT_TRUE(fw::IsPathDelimiter(WinSystemVars.App.ExeDir.back()));
  EXPECT_EQ(WinSystemVars.Folders.TempDir, u"");
  EXPECT_FALSE(WinSystemVars.App.IsAdmin);
  EXPECT_EQ(GetTempDir(), fw::os::GetTempFolder());
}

#ifdef _WIN32

TEST(WinSystemWindowsTest, SystemVarsAndVersions) {
  EXPECT_TRUE(GetSystemVars());
  const Tcv_WinSystemVars& v = WinSystemVars;
  EXPECT_FALSE(v.Folders.WindowsDir.empty());
  EXPECT_FALSE(v.Folders.CommonAppDataDir.empty());
  EXPECT_FALSE(v.CurrentUser.AppDataDir.empty());
  EXPECT_FALSE(v.CurrentUser.UserName.empty());
  EXPECT_FALSE(v.CurrentUser.UserFlag);
  EXPECT_EQ(v.Folders.TempDir, GetTempDir());
  EXPECT_TRUE(fw::os::DirectoryExists(v.Folders.WindowsDir));
  EXPECT_EQ(GetSpecialFolder(-1), u"");
  // Wine's user is in the Administrators group.
  EXPECT_TRUE(v.App.IsAdmin);
  // The system's own answer: a token in which the group is enabled lists it. (A filtered
  // token lists it too, where the system says no, so the answer binds one way only.)
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                       0, 0, 0, &administrators));
  BOOL member = FALSE;
  const BOOL asked = CheckTokenMembership(nullptr, administrators, &member);
  FreeSid(administrators);
  ASSERT_TRUE(asked);
  if (member) { EXPECT_TRUE(IsUserAdmin()); }

  // The test program carries a version resource of 1.2.3.4.
  EXPECT_EQ(GetFileVersionString(fw::os::GetModuleFileName()), u"1.2.3.4");
  EXPECT_EQ(ShortenVersion(GetFileVersionString(fw::os::GetModuleFileName())), u"1.2.3.4");
  TempDir dir;
  testing::WriteFile(dir / u"plain.txt", "no version");
  EXPECT_EQ(GetFileVersionString(dir / u"plain.txt"), u"?");
  EXPECT_EQ(GetFileVersionString(dir / u"missing.exe"), u"?");
}

TEST(WinSystemWindowsTest, FixedDrivesAreListedWithBackslash) {
  fw::TStringList drives;
  GetFixedDrives(drives);
  ASSERT_GT(drives.Count(), 0);
  EXPECT_NE(drives.IndexOf(u"C:\\"), -1);
  for (int i = 0; i < drives.Count(); ++i) {
    const UnicodeString root = drives[i];
    ASSERT_EQ(root.size(), 3u);
    EXPECT_GE(root[0], u'C');
    const wchar_t path[] = {static_cast<wchar_t>(root[0]), L':', L'\\', 0};
    EXPECT_EQ(GetDriveTypeW(path), static_cast<UINT>(DRIVE_FIXED));
  }
}

LRESULT CALLBACK PlainWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(wnd, msg, wp, lp); }

TEST(WinSystemWindowsTest, ASecondInstanceFindsAndShowsTheFirstOnesWindow) {
  // The first call creates the mutex: this is the first instance.
  EXPECT_FALSE(ActivateRunningInstance(u"Altrovo test instance", nullptr));

  WNDCLASSW wc{};
  wc.lpfnWndProc = PlainWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TApplication";
  RegisterClassW(&wc);
  const UnicodeString title = fw::Format(u"Altrovo test instance %u", {static_cast<unsigned>(GetCurrentProcessId())});
  HWND own = CreateWindowExW(0, L"TApplication", reinterpret_cast<const wchar_t*>(title.c_str()), WS_OVERLAPPED, 0, 0,
                             10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(own, nullptr);
  // The mutex exists now, but the only such window is the caller's own.
  EXPECT_FALSE(ActivateRunningInstance(title, own));
  HWND other = CreateWindowExW(0, L"TApplication", reinterpret_cast<const wchar_t*>(title.c_str()), WS_OVERLAPPED, 0,
                               0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(other, nullptr);
  ShowWindow(other, SW_MINIMIZE);
  EXPECT_TRUE(ActivateRunningInstance(title, own));
  EXPECT_TRUE(IsWindowVisible(other));
  EXPECT_FALSE(IsIconic(other));
  EXPECT_FALSE(ActivateRunningInstance(u"no such window title", own));
  DestroyWindow(other);
  DestroyWindow(own);
}

// ---- A restart: the instance that starts the next one ends right after ----------------------
// Three processes: the test starts a "first instance" (this program in a child role), which
// shows its application window, starts a "restarted instance" (the same again), waits until
// that one is about to look for a running instance, and then ends. The restarted one must
// wait for its starter's end and carry on as the instance, not hand over to the window that
// is going away. Files in the folder named by ALTROVO_RESTART_DIR carry what each one saw.

UnicodeString RestartFolder() {
  wchar_t dir[MAX_PATH] = {};
  GetEnvironmentVariableW(L"ALTROVO_RESTART_DIR", dir, MAX_PATH);
  return UnicodeString(reinterpret_cast<const char16_t*>(dir));
}
UnicodeString RestartTitle() { return u"Altrovo restart test " + RestartFolder(); }
UnicodeString RestartNote(const char16_t* name) { return RestartFolder() + name; }
bool RestartNoted(const char16_t* name) {
  return GetFileAttributesW(reinterpret_cast<const wchar_t*>(RestartNote(name).c_str())) != INVALID_FILE_ATTRIBUTES;
}
bool StartSelf(const wchar_t* role, HANDLE* process) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_also_run_disabled_tests --gtest_filter=WinSystemRestartChild.DISABLED_" + role;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  if (process) *process = pi.hProcess;
  else CloseHandle(pi.hProcess);
  return true;
}
bool WaitNote(const char16_t* name, DWORD timeoutMs) {
  for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
    if (RestartNoted(name)) return true;
    Sleep(20);
  }
  return RestartNoted(name);
}

TEST(WinSystemRestartChild, DISABLED_First) {
  ActivateRunningInstance(u"no window has this title", nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = PlainWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TApplication";
  RegisterClassW(&wc);
  HWND own = CreateWindowExW(0, L"TApplication", reinterpret_cast<const wchar_t*>(RestartTitle().c_str()),
                             WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(StartSelf(L"Restarted", nullptr));
  // The restarted one is about to look: a moment more, so that it finds this window.
  ASSERT_TRUE(WaitNote(u"looking", 20000));
  Sleep(300);
  testing::WriteFile(RestartNote(u"first-ends"), "");
  TerminateProcess(GetCurrentProcess(), 1);
}

TEST(WinSystemRestartChild, DISABLED_Restarted) {
  testing::WriteFile(RestartNote(u"looking"), "");
  const bool handedOver = ActivateRunningInstance(RestartTitle(), nullptr);
  testing::WriteFile(RestartNote(u"restarted"),
                     std::string(handedOver ? "handed over" : "carries on") +
                         (RestartNoted(u"first-ends") ? ", after the first ended" : ", the first still running"));
}

TEST(WinSystemWindowsTest, ARestartedInstanceWaitsForTheOneThatStartedItToEnd) {
  TempDir dir;
  // The notes' names follow the folder's trailing delimiter.
  SetEnvironmentVariableW(L"ALTROVO_RESTART_DIR", reinterpret_cast<const wchar_t*>(dir.Path().c_str()));
  HANDLE first = nullptr;
  ASSERT_TRUE(StartSelf(L"First", &first));
  EXPECT_EQ(WaitForSingleObject(first, 60000), WAIT_OBJECT_0);
  CloseHandle(first);
  // Until the restarted one has written its note ("<missing>" before, empty while it writes).
  std::string seen;
  for (int i = 0; i < 3000 && (seen.empty() || seen == "<missing>"); ++i, Sleep(20))
    seen = testing::ReadFile(dir / u"restarted");
  SetEnvironmentVariableW(L"ALTROVO_RESTART_DIR", nullptr);
  EXPECT_EQ(seen, "carries on, after the first ended");
}

TEST(WinSystemWindowsTest, RootNamesAreTheReadLayersRootTable) {
  const wexkit::TWexkitRootKey* roots = wexkit::RootKeys();
  for (int i = 0; i < RootKeyCount; ++i) {
    EXPECT_EQ(UnicodeString(roots[i].Name), RootKeyNames[i]);
    EXPECT_EQ(RootKeyFromName(RootKeyNames[i]), roots[i].Key);
  }
  EXPECT_EQ(RootKeyFromName(u"hkey_current_user"), HKEY_CURRENT_USER);
  EXPECT_EQ(RootKeyFromName(u"HKCU"), nullptr);
  EXPECT_EQ(RootNameFromIndex(7), u"");
}

#endif

}  // namespace
}  // namespace altrovo
