/*
 * Gathers facts about the running Windows and reduces them to one version code. GatherVersionFacts
 * makes the system queries, while WindowsVersionCodeOf decides from its argument alone.
 * WindowsVersionCode runs both anew on each call; InitializeWexkitSysInfo runs them and stores the
 * outcome in the static record that SystemFacts hands out, which holds only defaults until then.
 */
#include "utility/WexkitSysInfo.h"

#include <string>

#include "framework/vcl/Win.h"

namespace wexkit {

namespace {

TWexkitSystemFacts facts;

fw::UnicodeString Trimmed(const wchar_t* text) {
  std::u16string s(reinterpret_cast<const char16_t*>(text));
  const auto first = s.find_first_not_of(u" \t");
  if (first == std::u16string::npos) return {};
  // Blanks inside the text stay. " C" becomes "C", which the exact comparisons in
  // WindowsVersionCodeOf rely on.
  return s.substr(first, s.find_last_not_of(u" \t") - first + 1);
}

// The product version's high 32 bits of kernel32.dll, read from its version resource.
fw::Cardinal KernelProductVersionHi() {
  wchar_t path[MAX_PATH + 1];
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel || !GetModuleFileNameW(kernel, path, MAX_PATH)) return 0;
  DWORD dummy = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &dummy);
  if (!size) return 0;
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(path, 0, size, data.data())) return 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // The pointer received here leads into the data buffer, so the field is read while that buffer
  // still lives.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || len != sizeof(VS_FIXEDFILEINFO))
    return 0;
  return info->dwProductVersionMS;
}

TWexkitVersionFacts GatherVersionFacts() {
  TWexkitVersionFacts v;
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;  // 284 bytes
  OSVERSIONINFOW basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  // The extended structure is tried first because it alone tells the product type; with the basic
  // one Workstation stays false.
  if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex))) {
    v.Workstation = ex.wProductType == VER_NT_WORKSTATION;
    v.PlatformId = ex.dwPlatformId;
    v.Major = ex.dwMajorVersion;
    v.Minor = ex.dwMinorVersion;
    v.ServicePack = Trimmed(ex.szCSDVersion);
  } else if (GetVersionExW(&basic)) {
    v.PlatformId = basic.dwPlatformId;
    v.Major = basic.dwMajorVersion;
    v.Minor = basic.dwMinorVersion;
    v.ServicePack = Trimmed(basic.szCSDVersion);
  } else {
    // With both queries refused the platform stays 0, which WindowsVersionCodeOf turns into
    // wvUnknown.
    return v;
  }
  // Only the 9x branch of WindowsVersionCodeOf looks at this value, so NT is spared reading the
  // version resource.
  if (v.PlatformId == VER_PLATFORM_WIN32_WINDOWS) v.KernelVersionHi = KernelProductVersionHi();
  v.ServerR2Metric = GetSystemMetrics(SM_SERVERR2);
  SYSTEM_INFO si{};
  NativeSystemInfo(si);
  v.NativeArchitecture = si.wProcessorArchitecture;
  return v;
}

}  // namespace

bool NativeSystemInfo(_SYSTEM_INFO& info) {
  using Fn = void(WINAPI*)(LPSYSTEM_INFO);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Looked up at run time, so the program still starts on a Windows whose kernel32.dll lacks the
  // function.
  const auto fn = kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                         : nullptr;
  if (fn) {
    fn(&info);
    return true;
  }
  GetSystemInfo(&info);
  return false;
}

bool Is64BitWindows() {
  SYSTEM_INFO si{};
  // The native query matters here: GetSystemInfo would tell a 32-bit process on 64-bit Windows
  // about the emulated processor.
  NativeSystemInfo(si);
  return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64 ||
         si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

TWexkitWindowsVersion WindowsVersionCodeOf(const TWexkitVersionFacts& f) {
  if (f.PlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (f.Minor < 10) return f.ServicePack == u"B" || f.ServicePack == u"C" ? wv95OSR2 : wv95;
    if (f.Minor < 90) {
      // The high word is 4 and the low word 0x5A, or 90: a system that reports minor version 10
      // while its kernel32.dll says 4.90 counts as wvMe.
      if (f.KernelVersionHi == 0x0004005A) return wvMe;
      return f.ServicePack == u"A" || f.ServicePack == u"B" ? wv98SE : wv98;
    }
    return f.Minor == 90 ? wvMe : wvUnknown;
  }
  if (f.PlatformId != VER_PLATFORM_WIN32_NT) return wvUnknown;
  switch (f.Major) {
    case 3:
      switch (f.Minor) {
        case 10: return wvNT31;
        case 50: return wvNT35;
        case 51: return wvNT351;
        default: return wvUnknown;
      }
    case 4: return wvNT4;
    case 5:
      switch (f.Minor) {
        case 0: return wv2000;
        case 1: return wvXP;
        case 2:
          // Version 5.2 is shared by several systems, so the order decides: the R2 metric wins,
          // then a workstation on a non-Intel architecture is wvXP64, and the rest is
          // wvServer2003.
          if (f.ServerR2Metric != 0) return wvServer2003R2;
          if (f.NativeArchitecture != PROCESSOR_ARCHITECTURE_INTEL && f.Workstation) return wvXP64;
          return wvServer2003;
        default: return wvUnknown;
      }
    case 6:
      switch (f.Minor) {
        case 0: return f.Workstation ? wvVista : wvServer2008;
        case 1: return f.Workstation ? wv7 : wvServer2008R2;
        case 2: return f.Workstation ? wv8 : wvServer2012;
        default: return wvUnknown;
      }
    default: return wvUnknown;
  }
}

TWexkitWindowsVersion WindowsVersionCode() { return WindowsVersionCodeOf(GatherVersionFacts()); }

const TWexkitSystemFacts& SystemFacts() { return facts; }

TWexkitLibrarySlot& ResourceMeterLibrary() {
  static TWexkitLibrarySlot slot;
  return slot;
}

void FinalizeWexkitSysInfo() { ResourceMeterLibrary().Release(); }

void InitializeWexkitSysInfo() {
  TWexkitSystemFacts f;
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  f.ProcessorCount = si.dwNumberOfProcessors;
  f.AllocationGranularity = si.dwAllocationGranularity;
  f.PageSize = si.dwPageSize;
  const TWexkitVersionFacts v = GatherVersionFacts();
  f.IsWinNT = v.PlatformId == VER_PLATFORM_WIN32_NT;
  f.KernelVersionHi = v.KernelVersionHi;
  f.WindowsVersion = WindowsVersionCodeOf(v);
  // For wvUnknown this writes false to its own slot, so an unrecognised system has no flag set.
  f.IsVersion[f.WindowsVersion] = f.WindowsVersion != wvUnknown;
  if (f.WindowsVersion == wvNT35 || f.WindowsVersion == wvNT351) f.IsWinNT3 = true;
  if (f.WindowsVersion == wvNT351) f.IsVersion[wvNT35] = true;
  // Filled in a local copy first, so the shared record is replaced in one assignment at the end.
  facts = f;
}

}  // namespace wexkit
