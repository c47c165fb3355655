// The leak-tracking memory manager. The library replaces the global allocation operators;
// they pass every request straight to the C run-time's heap until tracking is switched on
// (by the module's embedded data block). While active every block gets a head (who
// allocated it: a raw copy of the caller's stack and the chain of return addresses, and
// its place in the list of live blocks) and a foot (overrun check). At shut-down the blocks
// still listed are reported as leaks through the registered callbacks; afterwards the
// tracker stays installed and passive: late releases of tracked blocks are still checked
// and unlinked (handing them to the heap as they are would corrupt it), new blocks get no
// head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace errvane {

constexpr std::uint32_t kLeakSignature = 0x100FAB10u;
constexpr int kLeakStackDepth = 35;

// The leak-switch bits (byte 14 of the embedded data block's plain header).
enum : std::uint8_t {
  lsEnabled = 0x01,           // track blocks
  lsFoldObjectBlocks = 0x02,  // fold blocks made while constructing an object into it
  lsPurgeFalseLeaks = 0x04,   // remove the known false leaks
  lsFreeAfterReport = 0x08,   // release every remaining block after the report
  lsReportDamage = 0x10,      // report overruns and second releases
};

// Callbacks the reporter registers. None may throw out of the tracker: what they throw is
// swallowed (a release cannot fail), and a damaged or twice-released block is then kept
// out of the heap instead of being released.
struct TLeakCallbacks {
  void (*Overrun)(void* block) = nullptr;
  void (*SecondRelease)(void* block) = nullptr;
  void (*ReportStart)() = nullptr;
  void (*Item)(const std::string& typeName, std::size_t totalSize, int count,
               const std::uintptr_t stack[kLeakStackDepth]) = nullptr;
  void (*ReportEnd)() = nullptr;
  void (*Finish)() = nullptr;
};

// The leak switch of an embedded data block, or 0 when the block does not count (signature
// 0x100FAB10 or 0x000FAB10, version at offset 4 at least 6000, 600-602 read as 6000-6002).
// `useMainModule` receives byte 15.
std::uint8_t ReadLeakOptions(const void* block, std::size_t size, bool* useMainModule = nullptr);
// The same for the "ErrvaneDATA" resource of a loaded module (Windows); 0 elsewhere.
std::uint8_t ReadLeakOptionsOfModule(void* module, bool* useMainModule = nullptr);

// The leak switch of a loaded module's embedded data block: its "ErrvaneDATA" resource, or
// else the two option bytes of the block appended to its file (version 6000 on). 0 when it
// has neither.
std::uint8_t ReadModuleLeakSwitch(std::uintptr_t module, bool* useMainModule = nullptr);

// The tracker's unit start-up: outside the development environment, the leak switch of
// the module that holds the tracker (or of the main module when that one decides) switches
// tracking on. Any failure shows "Error in ELeaks Initialization.".
void LeakTrackerInit();
// Start-up: switches tracking on when bit 0 of the leak switch is set.
void LeakTrackerStart(std::uint8_t leakSwitch);
// Shut-down: clears the active flag, runs the leak report and the finish callback. The
// operators stay in place, passive.
void LeakTrackerDone();
bool IsLeakTrackingActive();
void SetLeakCallbacks(const TLeakCallbacks& callbacks);

// What CheckAndUnlink found about a released pointer.
enum class TLeakCheck { NotTracked, Released, Overrun, SecondRelease };

// The tracker's own entries (the global operators call them).
void* LeakGetMem(std::size_t size, const void* callerStack);
void LeakFreeMem(void* p);
void* LeakReallocMem(void* p, std::size_t size, const void* callerStack);
// From now on, small untracked blocks come from the block pool, whose helper thread starts
// here (Windows builds without the address sanitizer; elsewhere nothing changes). For a
// program that builds many small records; call it at a quiet point such as the start of
// the program, never from inside an allocation. Blocks made before stay in the C heap and
// are released there. True when the pool serves.
bool UseBlockPool();
// Whether an untracked block came from the block pool (false where it is not in use).
bool IsPoolBlock(const void* p);
// Checks a pointer about to be released and unlinks it; `p` moves back to the head for a
// tracked block.
TLeakCheck CheckAndUnlink(void*& p);

// The number of live tracked blocks (for tests and the report).
std::size_t LiveLeakBlocks();
// Runs the report over the live blocks now (shut-down does this itself).
void RunLeakReport();

}  // namespace errvane
