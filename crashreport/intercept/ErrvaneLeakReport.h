// The reporter's leak callbacks: the tracker's report at process end becomes one
// EMemoryLeak carrying every leak's allocation stack, handed to the exception flow;
// damaged and twice-released blocks become EMemoryOverrun and EMultiFree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneLeaks.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

class EMemoryLeak : public fw::Exception { public: using fw::Exception::Exception; };
class EMemoryOverrun : public EMemoryLeak { public: using EMemoryLeak::EMemoryLeak; };
class EMultiFree : public EMemoryLeak { public: using EMemoryLeak::EMemoryLeak; };

// One call-stack entry of a leak.
struct TErrvaneLeakEntry {
  std::uintptr_t Address = 0;
  int Kind = 0;  // as the location lookup answers: 2, 3 or 4 are kept
  bool IsLeakEntry = true;
  std::string LeakTypeName;  // at most 63 characters
  std::size_t LeakTotalSize = 0;
  int LeakCount = 0;
};

struct TLeakReportServices {
  // Whether the reporter is enabled at all.
  bool (*ReporterEnabled)() = nullptr;
  // The location lookup's kind for a stack address; `explicitEntry` for a leak's first
  // address, which is always kept (as kind 4) even when it cannot be located.
  int (*LocateKind)(std::uintptr_t address, bool explicitEntry) = nullptr;
  // The exception flow's entry for a leak report or a damaged block.
  void (*ReportException)(const EMemoryLeak& error, std::uintptr_t address,
                          const std::vector<TErrvaneLeakEntry>& entries) = nullptr;
  // Texts 105, 108, 109, 154 and 155 of the options in force (defaults when unset).
  std::string (*Text)(int index) = nullptr;
  // The report runs after the reporter's own shut-down: the start of the report brings
  // back the little state the exception flow needs, its end takes it down again.
  void (*BeginReport)() = nullptr;
  void (*EndReport)() = nullptr;
};
void SetLeakReportServices(const TLeakReportServices& services);

// Hands the six callbacks to the tracker; `savedOptionsFile` is deleted by the finish step.
void RegisterLeakCallbacks(const std::string& savedOptionsFile);

// The callbacks themselves (public for the tests).
void LeakReportStart();
void LeakItem(const std::string& typeName, std::size_t totalSize, int count,
              const std::uintptr_t stack[kLeakStackDepth]);
void LeakReportEnd();
const std::vector<TErrvaneLeakEntry>& LeakEntries();
std::uintptr_t LeakAddress();

// The messages of the two damaged-block exceptions: the defaults ("Multi Free memory leak",
// "Memory Overrun leak") until a report takes the faulting module's own texts for them.
// Safe from any thread: a damaged block is found wherever memory is released.
void SetLeakExceptionMessages(const std::string& multiFree, const std::string& overrun);
std::string LeakExceptionMessage(bool overrun);

}  // namespace errvane
