// Call-stack tracing: every stack slot of a stretch of a thread's stack is checked for a
// value that looks like a return address (a call instruction ends right before it); each
// candidate is looked up in the module registry and its debug data, and the list is then
// cleaned of stale and duplicate entries. The 32-bit build scans 4-byte slots and the
// 32-bit call forms; the 64-bit build scans 8-byte slots and also knows the REX-prefixed
// and RIP-relative forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneModules.h"

namespace errvane {

enum : std::uint8_t {
  kEntryHidden = 0,
  kEntryModule = 1,
  kEntryProc = 2,
  kEntryUnit = 3,
  kEntryLine = 4,
};

struct TErrvaneStackEntry {
  std::uint8_t Kind = 0;
  TErrvaneModuleInfo* Module = nullptr;  // not owned (see OwnModule)
  std::uint32_t ThreadId = 0;
  std::uint8_t StackTag = 0;
  std::uint8_t IsExplicit = 0;
  std::uint8_t IsLeakEntry = 0;
  std::uintptr_t CodeAddress = 0;
  AnsiString UnitText;   // at most 255 characters
  AnsiString ClassText;  // at most 255 characters
  AnsiString ProcText;   // at most 255 characters
  std::int32_t Line = 0;
  std::uint32_t LineInProc = 0;
  AnsiString LeakTypeName;  // at most 63 characters
  std::size_t LeakTotalSize = 0;
  std::int32_t LeakCount = 0;
  AnsiString EntryComment;
  // The separate module record (handle and file name) of an entry traced without
  // look-up; the entry owns it.
  std::unique_ptr<TErrvaneModuleInfo> OwnModule;
};

class TErrvaneStackList {
 public:
  std::size_t Count() const { return items_.size(); }
  TErrvaneStackEntry* GetItem(std::size_t index) const { return items_[index].get(); }
  void Add(std::unique_ptr<TErrvaneStackEntry> entry) { items_.push_back(std::move(entry)); }
  void Delete(std::size_t index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TErrvaneStackEntry>> items_;
};

inline constexpr std::size_t kStackSlotSize = sizeof(void*);
inline constexpr std::size_t kMaxStackScan = 102400;
inline constexpr std::size_t kMaxStackEntries = 1025;

// Kinds the report shows (bit k = kind k): kind 4 always; kind 2 with StackOptions bit 0,
// kind 3 with bit 1.
std::uint32_t GetCallStackFlags(std::uint32_t stackOptions);

struct TTraceParams {
  std::uintptr_t FirstAddress = 0;
  std::uintptr_t StackStart = 0;  // address of the first slot
  std::uintptr_t StackEnd = 0;    // address of the last slot (inclusive)
  std::uint32_t ThreadId = 0;
  std::uint8_t StackTag = 0;
  bool Lookup = true;
  bool AddCallees = true;
  int SkipCount = -1;   // -1: no limits at all
  int MaxEntries = -1;
  std::uint32_t KindFilter = 31;
};

void TraceStack(TErrvaneStackList& list, const TTraceParams& params);
std::unique_ptr<TErrvaneStackList> BuildCallStack(std::uintptr_t firstAddress, std::uintptr_t stackStart,
                                                  std::uintptr_t stackEnd, std::uint32_t threadId,
                                                  std::uint8_t stackTag, bool addCallees, int skipCount,
                                                  int maxEntries, std::uint32_t kindFilter);

// The address of the call instruction whose return address is `value`, as the scan
// matches the call forms; 0 when the bytes before it are no call. With addCallees,
// `callee` receives the start of the procedure a direct call calls (through an import
// thunk), 0 when it is not to be listed. Exposed for tests.
std::uintptr_t MatchCallBefore(std::uintptr_t value, bool addCallees, std::uintptr_t& callee);

// Hides duplicates and stale slots among the entries from `first` on.
void CleanStackEntries(TErrvaneStackList& list, std::size_t first, bool lookup);

// True when the running program is the development environment itself.
bool IsInsideIDE();

}  // namespace errvane
