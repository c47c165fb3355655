/*
 * Checks, on Windows only, how version facts map to a version code, what the library gathers about
 * the running system, and its helpers for file versions, shell item lists and loaded libraries.
 * The mapping is fed made-up facts, so its result doesn't depend on the machine, while the
 * gathered version is compared with what separate system calls confirm. The last test runs the
 * shut-down functions of two units directly and needs their library slots to be empty when it
 * begins.
 */
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Win.h"
#include <shlobj.h>

#include "utility/WexkitFileUtils.h"
#include "utility/WexkitShell.h"
#include "utility/WexkitStartup.h"
#include "utility/WexkitSysInfo.h"

using namespace wexkit;

TEST(WindowsVersionCode, FromPlatformVersionAndTests) {
  struct Case {
    TWexkitVersionFacts facts;
    TWexkitWindowsVersion expected;
  };
  // Builds facts of the NT family. The defaults describe an x86 workstation without the R2 metric,
  // so a row names only what differs from that.
  const auto nt = [](fw::Cardinal major, fw::Cardinal minor, bool workstation = true, int r2 = 0,
                     fw::Word arch = PROCESSOR_ARCHITECTURE_INTEL) {
    TWexkitVersionFacts f;
    f.PlatformId = VER_PLATFORM_WIN32_NT;
    f.Major = major;
    f.Minor = minor;
    f.Workstation = workstation;
    f.ServerR2Metric = r2;
    f.NativeArchitecture = arch;
    return f;
  };
  // Builds facts of the 9x family, whose major version is 4 throughout; the service pack letter
  // and the kernel version tell apart releases that share a minor version.
  const auto w9x = [](fw::Cardinal minor, const char16_t* sp, fw::Cardinal kernel = 0) {
    TWexkitVersionFacts f;
    f.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
    f.Major = 4;
    f.Minor = minor;
    f.ServicePack = sp;
    f.KernelVersionHi = kernel;
    return f;
  };
  // The kernel version outweighs the minor version: 0x0004005A holds 4 in its high word and 0x5A =
  // 90 in its low word, so a system that reports 4.10 with that kernel is wvMe. Letters count only
  // where they are known: minor 10 with "C" stays wvWin98's plain code, wv98.
  const Case cases[] = {
      {w9x(0, u""), wv95},
      {w9x(0, u"B"), wv95OSR2},
      {w9x(3, u"C"), wv95OSR2},
      {w9x(10, u""), wv98},
      {w9x(10, u"A"), wv98SE},
      {w9x(10, u"B"), wv98SE},
      {w9x(10, u"C"), wv98},
      {w9x(10, u"", 0x0004005A), wvMe},
      {w9x(90, u""), wvMe},
      {w9x(95, u""), wvUnknown},
      {nt(3, 10), wvNT31},
      {nt(3, 50), wvNT35},
      {nt(3, 51), wvNT351},
      {nt(4, 0), wvNT4},
      {nt(5, 0), wv2000},
      {nt(5, 1), wvXP},
      {nt(5, 2, false), wvServer2003},
      {nt(5, 2, true), wvServer2003},  // an x86 workstation is not XP x64
      {nt(5, 2, true, 0, PROCESSOR_ARCHITECTURE_AMD64), wvXP64},
      {nt(5, 2, false, 0, PROCESSOR_ARCHITECTURE_AMD64), wvServer2003},
      {nt(5, 2, true, 1, PROCESSOR_ARCHITECTURE_AMD64), wvServer2003R2},
      {nt(6, 0, true), wvVista},
      {nt(6, 0, false), wvServer2008},
      {nt(6, 1, true), wv7},
      {nt(6, 1, false), wvServer2008R2},
      {nt(6, 2, true), wv8},
      {nt(6, 2, false), wvServer2012},
      {nt(6, 3, true), wvUnknown},
      {nt(10, 0, true), wvUnknown},
      {TWexkitVersionFacts{}, wvUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsVersionCodeOf(c.facts), c.expected)
        << c.facts.PlatformId << " " << c.facts.Major << "." << c.facts.Minor;
  }
}

TEST(SystemFacts, GatheredAtStartUp) {
  InitializeWexkitSysInfo();
  const TWexkitSystemFacts& f = SystemFacts();
  EXPECT_GE(f.ProcessorCount, 1u);
  EXPECT_EQ(f.PageSize, 4096u);
  EXPECT_EQ(f.AllocationGranularity, 65536u);
  EXPECT_TRUE(f.IsWinNT);
  // The kernel version matters for the 9x family; on NT it is expected to stay 0.
  EXPECT_EQ(f.KernelVersionHi, 0u);
  // The system's own answer through another call: the one version of the table that it
  // confirms, or none.
  const struct {
    DWORD major, minor;
    bool workstation;
    TWexkitWindowsVersion code;
  } known[] = {
      {5, 0, true, wv2000},       {5, 1, true, wvXP},           {6, 0, true, wvVista}, {6, 0, false, wvServer2008},
      {6, 1, true, wv7},          {6, 1, false, wvServer2008R2}, {6, 2, true, wv8},     {6, 2, false, wvServer2012},
  };
  // Stays unknown when no row matches, which is also the code the mapping gives for versions such
  // as 6.3 and 10.0.
  TWexkitWindowsVersion confirmed = wvUnknown;
  for (const auto& k : known) {
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = k.major;
    want.dwMinorVersion = k.minor;
    want.wProductType = VER_NT_WORKSTATION;
    // Each call adds the comparison for one more field to the mask, so the result has to be passed
    // on to the next call.
    DWORDLONG condition = VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL);
    condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_EQUAL);
    condition = VerSetConditionMask(condition, VER_PRODUCT_TYPE, VER_EQUAL);
    const bool isWorkstation = VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_PRODUCT_TYPE, condition);
    // Asked again without the product type, to tell a server of this version from another version
    // altogether. On a 6.1 server the workstation row has isVersion true but isWorkstation false
    // and is passed over; the server row has false == false and confirms wvServer2008R2.
    const bool isVersion = VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION,
                                              VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL),
                                                                  VER_MINORVERSION, VER_EQUAL));
    if (isVersion && isWorkstation == k.workstation) confirmed = k.code;
  }
  EXPECT_EQ(f.WindowsVersion, confirmed);
  int flags = 0;
  // Counts the set flags: exactly one belongs to a known version, and none to an unknown one.
  for (bool b : f.IsVersion) flags += b;
  EXPECT_EQ(flags, f.WindowsVersion == wvUnknown ? 0 : 1);
}

TEST(SystemFacts, NativeArchitecture) {
  SYSTEM_INFO si{};
  EXPECT_TRUE(NativeSystemInfo(si));
  // A 64-bit program runs on 64-bit Windows only; a 32-bit one does when the system runs
  // it under WOW64.
  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_EQ(Is64BitWindows(), sizeof(void*) == 8 || wow64);
  if (Is64BitWindows()) {
    EXPECT_TRUE(si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64);
  }
}

TEST(FileUtils, ModulePathAndFixedFileVersion) {
  const fw::UnicodeString self = ModulePath(nullptr);
  // Ties the test to the program's file name: it fails if the executable is renamed.
  EXPECT_NE(self.find(u"utility_tests"), fw::UnicodeString::npos) << fw::ToUtf8(self);

  VS_FIXEDFILEINFO info{};
  // A marker value, so that a write to the record by a failing call would show.
  info.dwSignature = 0x12345678;
  // The test program carries no version resource: false, record untouched.
  EXPECT_FALSE(FixedFileVersion(self, info));
  EXPECT_EQ(info.dwSignature, 0x12345678u);
  EXPECT_FALSE(FixedFileVersion(u"C:\\no\\such\\file.dll", info));

  // A system library that does carry a version resource, for the successful case.
  const fw::UnicodeString kernel = ModulePath(GetModuleHandleW(L"kernel32.dll"));
  ASSERT_TRUE(FixedFileVersion(kernel, info)) << fw::ToUtf8(kernel);
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
}

TEST(Shell, FreeShellItemId) {
  ITEMIDLIST* none = nullptr;
  EXPECT_TRUE(FreeShellItemId(none));

  ITEMIDLIST* desktop = nullptr;
  // The shell allocates this list and the caller has to free it; FreeShellItemId does so and
  // clears the pointer.
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop), S_OK);
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(FreeShellItemId(desktop));
  EXPECT_EQ(desktop, nullptr);
}

// The library a unit loaded is unloaded by that unit's shut-down, as the library runs
// it; a slot that never loaded anything unloads nothing.
TEST(UnitLibraries, ReleasedAtTheUnitsShutDownOnlyWhenLoaded) {
  int count = 0;
  const TWexkitUnit* units = WexkitUnits(count);
  // Finds a unit's shut-down function by name; an unknown name gives null, which the loop below
  // asserts against before calling.
  auto shutDownOf = [&](std::u16string_view name) -> void (*)() {
    for (int i = 0; i < count; ++i)
      if (name == units[i].Name) return units[i].ShutDown;
    return nullptr;
  };
  struct Case {
    const char16_t* unit;
    // A reference, because the test has to load into the very slot that the unit's shut-down
    // empties.
    TWexkitLibrarySlot& slot;
  } cases[] = {{u"WexkitSysInfo", ResourceMeterLibrary()}, {u"WexkitShell", ShellUnitLibrary()}};
  // Two libraries nothing else in this program loads (the system unloads the first
  // when its last reference goes).
  const wchar_t* library = L"msimg32.dll";
  const wchar_t* other = L"mapi32.dll";
  for (Case& c : cases) {
    // Copies the name unit by unit into a narrow string, which is enough for these ASCII names.
    SCOPED_TRACE(std::string(c.unit, c.unit + std::char_traits<char16_t>::length(c.unit)));
    auto shutDown = shutDownOf(c.unit);
    ASSERT_NE(shutDown, nullptr);
    ASSERT_FALSE(c.slot.Loaded());
    shutDown();  // nothing loaded: nothing to do
    // Without this the last check of the round would prove nothing: a library held by someone else
    // would stay loaded after the slot lets go.
    ASSERT_EQ(GetModuleHandleW(library), nullptr);
    HMODULE loaded = c.slot.Load(library);
    ASSERT_NE(loaded, nullptr);
    // A filled slot returns the handle it has and ignores the new name; the next check shows that
    // the other library was not loaded at all.
    EXPECT_EQ(c.slot.Load(other), loaded);  // the first load stays
    EXPECT_EQ(GetModuleHandleW(other), nullptr);
    shutDown();
    EXPECT_FALSE(c.slot.Loaded());
    // The slot held the last reference. The second round relies on this too, as it loads the same
    // library again.
    EXPECT_EQ(GetModuleHandleW(library), nullptr);
  }
}
#endif
