#include "utility/WexkitStartup.h"

#include <atomic>
#include <iterator>

#include "utility/WexkitAnsiStrings.h"
#include "utility/WexkitBase.h"
#include "utility/WexkitStrings.h"
#include "utility/WexkitUnicode.h"
#ifdef _WIN32
#include "utility/WexkitSysInfo.h"
#include "utility/WexkitSysUtils.h"
#endif

namespace wexkit {

namespace {

#define WEXKIT_VERSION(file, path) \
  { u"$URL: utility/" file " $", u"$Revision: 1 $", u"$Date: 2026-12-12 00:00:00 +0000 $", path, u"", nullptr }
#define COMMON u"Wexkit\\source\\common"
#define WINDOWS u"Wexkit\\source\\windows"

const TWexkitUnit units[] = {
    {u"WexkitBase", WEXKIT_VERSION(u"WexkitBase.h", COMMON), InitializeWexkitBase, nullptr},
    {u"WexkitWin32", WEXKIT_VERSION(u"WexkitWin32.h", WINDOWS), nullptr, nullptr},
    {u"WexkitStringConversions", WEXKIT_VERSION(u"WexkitStringConversions.h", COMMON), nullptr, nullptr},
    {u"WexkitStreams", WEXKIT_VERSION(u"WexkitStreams.h", COMMON), nullptr, nullptr},
    {u"WexkitWideStrings", WEXKIT_VERSION(u"WexkitWideStrings.h", COMMON), nullptr, nullptr},
    {u"WexkitSynch", WEXKIT_VERSION(u"WexkitSynch.h", WINDOWS), nullptr, nullptr},
#ifdef _WIN32
    {u"WexkitSysUtils", WEXKIT_VERSION(u"WexkitSysUtils.h", WINDOWS), InitializeWexkitSysUtils,
     FinalizeWexkitSysUtils},
#endif
    // Shuts down once every unit below it in this list has withdrawn; the units above it,
    // which it builds on, shut down after it and find no registry left to withdraw from.
    {u"WexkitUnitVersioning", WEXKIT_VERSION(u"WexkitUnitVersioning.h", COMMON), nullptr, FinalizeUnitVersioning},
    {u"WexkitAnsiStrings", WEXKIT_VERSION(u"WexkitAnsiStrings.h", COMMON), InitializeWexkitAnsiStrings, nullptr},
    {u"WexkitStrings", WEXKIT_VERSION(u"WexkitStrings.h", COMMON), InitializeWexkitStrings, nullptr},
    {u"WexkitUnicode", WEXKIT_VERSION(u"WexkitUnicode.h", COMMON), InitUnicodeTables, DoneUnicodeTables},
#ifdef _WIN32
    {u"WexkitSysInfo", WEXKIT_VERSION(u"WexkitSysInfo.h", WINDOWS), InitializeWexkitSysInfo, nullptr},
    {u"WexkitFileUtils", WEXKIT_VERSION(u"WexkitFileUtils.h", WINDOWS), nullptr, nullptr},
    {u"WexkitShell", WEXKIT_VERSION(u"WexkitShell.h", WINDOWS), nullptr, nullptr},
    {u"WexkitRegistry", WEXKIT_VERSION(u"WexkitRegistry.h", WINDOWS), nullptr, nullptr},
#endif
};

#undef WEXKIT_VERSION
#undef COMMON
#undef WINDOWS

constexpr int unitCount = static_cast<int>(std::size(units));
std::atomic<bool> started{false};
std::atomic<bool> stopped{false};

}  // namespace

const TWexkitUnit* WexkitUnits(int& count) {
  count = unitCount;
  return units;
}

void StartUnits(const TWexkitUnit* table, int count, TUnitVersioningClient& registry, TModuleInstance module) {
  for (int i = 0; i < count; ++i) {
    if (table[i].StartUp) table[i].StartUp();
    registry.AddUnitVersion(module, &table[i].Version);
  }
}

void StopUnits(const TWexkitUnit* table, int count, TUnitVersioningClient& registry, TModuleInstance module) {
  for (int i = count - 1; i >= 0; --i) {
    registry.RemoveModuleUnitVersions(module);
    if (table[i].ShutDown) table[i].ShutDown();
  }
}

void InitializeWexkitUnits() {
  if (started.exchange(true)) return;
  StartUnits(units, unitCount, ModuleUnitVersioning(), ThisModuleInstance());
}

void FinalizeWexkitUnits() {
  if (!started || stopped.exchange(true)) return;
  StopUnits(units, unitCount, ModuleUnitVersioning(), ThisModuleInstance());
}

}  // namespace wexkit
