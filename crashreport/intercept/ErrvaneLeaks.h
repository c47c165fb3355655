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
// tracking on, unless the C++ run-time library is not linked into that module (it comes
// from a shared library, whose own allocations and releases the tracker cannot see):
// tracking then stays off and, with a debugger attached, a message box says why. Any
// failure shows "Error in ELeaks Initialization.".
void LeakTrackerInit();
// The text of that message box for the module's file name without folder.
std::string SharedRuntimeLeakMessage(const std::string& moduleFileName);
// The module that holds the C++ run-time library's code: the tracker's own module when the
// library is linked in.
std::uintptr_t RuntimeLibraryModule();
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

// Readability of memory during the leak report: one byte per 4 KB page of the first 4 GB of
// the address space (1 MB; 0 unknown, 1 readable, 2 not readable), and in 64-bit code a
// small direct-mapped table for the pages above. A range within one page uses and fills
// the cache; other ranges ask the platform.
class TErrvaneLeakPageCache {
 public:
  TErrvaneLeakPageCache() = default;
  TErrvaneLeakPageCache(const TErrvaneLeakPageCache&) = delete;
  TErrvaneLeakPageCache& operator=(const TErrvaneLeakPageCache&) = delete;
  ~TErrvaneLeakPageCache() { Close(); }
  bool Open();
  void Close();
  bool Readable(const void* address, std::size_t size);
  // How often the platform was asked (for tests).
  std::size_t PlatformQueries() const { return queries_; }

 private:
  struct THighPage {
    std::uintptr_t Page;
    std::uint8_t State;
  };
  static constexpr std::size_t kLowPages = std::size_t(1) << 20;
  static constexpr std::size_t kHighEntries = std::size_t(1) << 16;
  std::uint8_t* low_ = nullptr;
  THighPage* high_ = nullptr;
  std::size_t queries_ = 0;
};

// The number of live tracked blocks (for tests and the report).
std::size_t LiveLeakBlocks();
// Runs the report over the live blocks now (shut-down does this itself).
void RunLeakReport();

// The allocation caller of a leaked block, searched in its call stack (the addresses of
// call instructions, zeros behind): for an object, the first entry that is a direct call
// of the instance allocator (the global allocation operator, also through a jump thunk);
// for data, the first entry. The entries before the found one are dropped (the rest moves
// to the front, zeros behind). False when there is no caller.
bool FindAllocationCaller(std::uintptr_t stack[kLeakStackDepth], bool isObject);
// The instance allocator's address, as noted at start-up.
std::uintptr_t LeakInstanceAllocator();

}  // namespace errvane
