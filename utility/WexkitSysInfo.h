// The processor architecture and version of the running Windows, and a few system facts
// gathered once at start-up. Windows only.
#pragma once

#include "framework/rtl/Types.h"
#include "utility/WexkitShell.h"

struct _SYSTEM_INFO;

namespace wexkit {

enum TWexkitWindowsVersion : fw::Byte {
  wvUnknown,
  wv95,
  wv95OSR2,
  wv98,
  wv98SE,
  wvMe,
  wvNT31,
  wvNT35,
  wvNT351,
  wvNT4,
  wv2000,
  wvXP,
  wvServer2003,
  wvXP64,
  wvServer2003R2,
  wvVista,
  wvServer2008,
  wv7,
  wvServer2008R2,
  wv8,
  wvServer2012,
};
inline constexpr int WindowsVersionCount = wvServer2012 + 1;

// What the version code is decided from.
struct TWexkitVersionFacts {
  fw::Cardinal PlatformId = 0;  // 1 the 9x family, 2 NT
  fw::Cardinal Major = 0;
  fw::Cardinal Minor = 0;
  fw::UnicodeString ServicePack;  // the service-pack text
  fw::Cardinal KernelVersionHi = 0;  // 9x: high 32 bits of kernel32.dll's product version
  int ServerR2Metric = 0;            // GetSystemMetrics(SM_SERVERR2)
  fw::Word NativeArchitecture = 0;   // PROCESSOR_ARCHITECTURE_*
  bool Workstation = false;          // the extended version query succeeded with product type 1
};

struct TWexkitSystemFacts {
  fw::Cardinal ProcessorCount = 0;
  fw::Cardinal AllocationGranularity = 0;
  fw::Cardinal PageSize = 0;
  bool IsWinNT = false;
  fw::Cardinal KernelVersionHi = 0;  // 0 on NT or when unreadable
  TWexkitWindowsVersion WindowsVersion = wvUnknown;
  // One flag per version; NT 3.5 also sets IsWinNT3, NT 3.51 sets IsWinNT3 and NT 3.5.
  bool IsVersion[WindowsVersionCount] = {};
  bool IsWinNT3 = false;
};

// GetNativeSystemInfo when kernel32.dll exports it (true), GetSystemInfo otherwise (false).
bool NativeSystemInfo(_SYSTEM_INFO& info);
// The native processor architecture is IA64 or AMD64.
bool Is64BitWindows();
TWexkitWindowsVersion WindowsVersionCode();
TWexkitWindowsVersion WindowsVersionCodeOf(const TWexkitVersionFacts& facts);

const TWexkitSystemFacts& SystemFacts();
// Unit start-up: gathers the facts.
void InitializeWexkitSysInfo();
// The resource-meter library, when something has loaded it; released at shut-down.
TWexkitLibrarySlot& ResourceMeterLibrary();
// Unit shut-down: releases the resource-meter library if it was ever loaded.
void FinalizeWexkitSysInfo();

}  // namespace wexkit
