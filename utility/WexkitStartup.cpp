/*
 * Drives the library's units from one constant table. InitializeWexkitUnits walks it forwards,
 * running an entry's start-up routine and then registering its record; FinalizeWexkitUnits walks
 * it backwards, withdrawing the module's records before an entry's shut-down routine runs. Two
 * atomic flags let each pass begin at most once and hold back a shut-down that comes before any
 * start-up. Neither flag is ever reset, so the units cannot be started again after they were
 * stopped.
 */
#include "utility/WexkitStartup.h"

#include <atomic>
#include <iterator>

#include "utility/Snmp.h"
#include "utility/Wexkit8087.h"
#include "utility/WexkitAnsiStrings.h"
#include "utility/WexkitBase.h"
#include "utility/WexkitCharsets.h"
#include "utility/WexkitConsole.h"
#include "utility/WexkitDateTime.h"
#include "utility/WexkitIniFiles.h"
#include "utility/WexkitLogic.h"
#include "utility/WexkitMath.h"
#include "utility/WexkitMime.h"
#include "utility/WexkitRTTI.h"
#include "utility/WexkitResources.h"
#include "utility/WexkitSecurity.h"
#include "utility/WexkitStrings.h"
#include "utility/WexkitUnicode.h"
#ifdef _WIN32
#include "utility/WexkitSysInfo.h"
#include "utility/WexkitSysUtils.h"
#endif

namespace wexkit {

namespace {

// The records of the units whose sources do not keep their own; the other units carry
// theirs.
#define WEXKIT_VERSION(name, file, revision, path)                                       \
  const TUnitVersionRecord name = {u"$URL: utility/" file " $", u"$Revision: " revision " $", \
                                   u"$Date: 2026-12-12 00:00:00 +0000 $", path, u"", nullptr}
// Both path macros must be string literals because they initialize a field of the record. They are
// undefined after the last record, so such common words do not reach the code below.
#define COMMON u"Wexkit\\source\\common"
#define WINDOWS u"Wexkit\\source\\windows"

// Adjacent literals join, so the first two fields here become "$URL: utility/WexkitWin32.h $" and
// "$Revision: 3612 $". The records have static storage, which keeps the table's pointers to them
// valid through shut-down.
WEXKIT_VERSION(win32Version, u"WexkitWin32.h", u"3612", WINDOWS);
WEXKIT_VERSION(stringConversionsVersion, u"WexkitStringConversions.h", u"3647", COMMON);
WEXKIT_VERSION(streamsVersion, u"WexkitStreams.h", u"3708", COMMON);
WEXKIT_VERSION(wideStringsVersion, u"WexkitWideStrings.h", u"3810", COMMON);
WEXKIT_VERSION(synchVersion, u"WexkitSynch.h", u"3752", WINDOWS);
WEXKIT_VERSION(ansiStringsVersion, u"WexkitAnsiStrings.h", u"3779", COMMON);
WEXKIT_VERSION(unicodeVersion, u"WexkitUnicode.h", u"3799", COMMON);
WEXKIT_VERSION(baseVersion, u"WexkitBase.h", u"3820", COMMON);
WEXKIT_VERSION(stringsVersion, u"WexkitStrings.h", u"3803", COMMON);
WEXKIT_VERSION(unitVersioningVersion, u"WexkitUnitVersioning.h", u"3773", COMMON);
#ifdef _WIN32
// These records stand under the same condition as the table entries that take their addresses; a
// new Windows-only unit needs both places guarded.
WEXKIT_VERSION(shellVersion, u"WexkitShell.h", u"3832", WINDOWS);
WEXKIT_VERSION(fileUtilsVersion, u"WexkitFileUtils.h", u"3865", WINDOWS);
WEXKIT_VERSION(sysUtilsVersion, u"WexkitSysUtils.h", u"3843", WINDOWS);
WEXKIT_VERSION(sysInfoVersion, u"WexkitSysInfo.h", u"3857", WINDOWS);
WEXKIT_VERSION(registryVersion, u"WexkitRegistry.h", u"3737", WINDOWS);
#endif

#undef WEXKIT_VERSION
#undef COMMON
#undef WINDOWS

// The library's order, the units that only register among those with work to do. The
// unit-version registry shuts down once every unit below it has withdrawn; the units
// above it find no registry left to withdraw from.
const TWexkitUnit units[] = {
    {u"WexkitResources", &WexkitResourcesVersion, nullptr, nullptr},
    {u"WexkitWin32", &win32Version, nullptr, nullptr},
    {u"WexkitStringConversions", &stringConversionsVersion, nullptr, nullptr},
    {u"Wexkit8087", &Wexkit8087Version, nullptr, nullptr},
    {u"WexkitStreams", &streamsVersion, nullptr, nullptr},
    {u"WexkitLogic", &WexkitLogicVersion, nullptr, nullptr},
    {u"WexkitDateTime", &WexkitDateTimeVersion, nullptr, nullptr},
    {u"WexkitSecurity", &WexkitSecurityVersion, nullptr, nullptr},
    {u"WexkitConsole", &WexkitConsoleVersion, nullptr, nullptr},
    {u"WexkitIniFiles", &WexkitIniFilesVersion, nullptr, nullptr},
    {u"WexkitWideStrings", &wideStringsVersion, nullptr, nullptr},
    {u"WexkitSynch", &synchVersion, nullptr, nullptr},
    {u"WexkitMime", &WexkitMimeVersion, nullptr, nullptr},
    {u"WexkitMath", &WexkitMathVersion, nullptr, FinalizeWexkitMath},
    {u"WexkitCharsets", &WexkitCharsetsVersion, nullptr, FinalizeWexkitCharsets},
#ifdef _WIN32
    {u"WexkitShell", &shellVersion, nullptr, FinalizeWexkitShell},
    {u"WexkitFileUtils", &fileUtilsVersion, nullptr, nullptr},
    {u"WexkitSysUtils", &sysUtilsVersion, InitializeWexkitSysUtils, FinalizeWexkitSysUtils},
#endif
    {u"WexkitAnsiStrings", &ansiStringsVersion, InitializeWexkitAnsiStrings, nullptr},
    {u"Snmp", &SnmpVersion, nullptr, nullptr},
#ifdef _WIN32
    {u"WexkitSysInfo", &sysInfoVersion, InitializeWexkitSysInfo, FinalizeWexkitSysInfo},
#endif
    {u"WexkitUnicode", &unicodeVersion, InitUnicodeTables, DoneUnicodeTables},
    {u"WexkitBase", &baseVersion, InitializeWexkitBase, nullptr},
    {u"WexkitStrings", &stringsVersion, InitializeWexkitStrings, nullptr},
#ifdef _WIN32
    {u"WexkitRegistry", &registryVersion, nullptr, nullptr},
#endif
    {u"WexkitUnitVersioning", &unitVersioningVersion, nullptr, FinalizeUnitVersioning},
    {u"WexkitRTTI", &WexkitRTTIVersion, InitializeWexkitRTTI, FinalizeWexkitRTTI},
};

// Taken from the table itself, so it follows the conditional entries: 27 units on Windows, 22
// elsewhere.
constexpr int unitCount = static_cast<int>(std::size(units));
std::atomic<bool> started{false};
std::atomic<bool> stopped{false};

}  // namespace

const TWexkitUnit* WexkitUnits(int& count) {
  count = unitCount;
  return units;
}

// Table and registry are parameters, so the same walk serves tables other than the library's own.
// Nothing is caught here: an exception from a routine ends the walk with the later units not
// started.
void StartUnits(const TWexkitUnit* table, int count, TUnitVersioningClient& registry, TModuleInstance module) {
  for (int i = 0; i < count; ++i) {
    // The work comes before the registration, so a unit whose start-up raises leaves no record of
    // its own.
    if (table[i].StartUp) table[i].StartUp();
    registry.AddUnitVersion(module, table[i].Version);
  }
}

// Runs from the last entry to the first, so a unit is shut down before those that started ahead of
// it: A, B, C stop as C, B, A.
void StopUnits(const TWexkitUnit* table, int count, TUnitVersioningClient& registry, TModuleInstance module) {
  for (int i = count - 1; i >= 0; --i) {
    // The call names the module and not the unit, so it is not limited to this entry's record. It
    // has to precede the shut-down routine because one of those routines finalizes the unit
    // versioning itself.
    registry.RemoveModuleUnitVersions(module);
    if (table[i].ShutDown) table[i].ShutDown();
  }
}

void InitializeWexkitUnits() {
  // The exchange lets exactly one caller through, even when threads race. The flag is set before
  // the work, so another caller returns at once, possibly while units are still starting, and a
  // failed start is not retried.
  if (started.exchange(true)) return;
  StartUnits(units, unitCount, ModuleUnitVersioning(), ThisModuleInstance());
}

void FinalizeWexkitUnits() {
  // The order of the two tests matters: without a start-up the second is not evaluated, so stopped
  // stays false and a shut-down after a later start-up still does its work.
  if (!started || stopped.exchange(true)) return;
  StopUnits(units, unitCount, ModuleUnitVersioning(), ThisModuleInstance());
}

}  // namespace wexkit
