// The processes of the computer as a report lists them, and the small file and number
// texts that the module and process tables use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

struct TErrvaneProcessInfo {
  std::uint32_t ProcessId = 0;
  AnsiString Path;
  AnsiString Description;
  AnsiString Version;
  std::uint32_t PriorityClass = 0;
  // Working-set size in bytes (64-bit: a process may use more than 4 GB).
  std::uint64_t Memory = 0;
  std::uint32_t Threads = 0;
};

// The records in ascending order of ProcessId after CollectProcesses; one lock around
// every access.
class TErrvaneProcessesList {
 public:
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  std::size_t Count();
  TErrvaneProcessInfo* GetItem(std::size_t index);
  void Add(std::unique_ptr<TErrvaneProcessInfo> info);
  void Delete(std::size_t index);
  void Clear();
  void SortById();

 private:
  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TErrvaneProcessInfo>> items_;
};

TErrvaneProcessesList& ProcessList();
// Rebuilds ProcessList from the platform's process enumeration.
void CollectProcesses();
// Index in ProcessList (binary search), -1 when absent.
std::ptrdiff_t FindProcessIndex(std::uint32_t processId);
// The parent of the current process, 0 when unknown.
std::uint32_t GetParentProcessId();

// The folder of a path without its final backslash (kept after a drive's ":"), without a
// leading "\??\".
AnsiString GetFileFolder(const AnsiString& path);
AnsiString FormatKilobytes(std::uint64_t bytes);
// "6.1.0.4" -> "6.1.x".
AnsiString ShortVersionText(const AnsiString& version);
AnsiString GetPriorityClassName(std::uint32_t priorityClass);
AnsiString GetThreadCountText(std::uint32_t count);
// The priority class that goes with a thread's base priority.
std::uint32_t PriorityClassOfBase(std::int32_t basePriority);
// The size of the first file found for the path (64-bit); 0 when none.
std::uint64_t GetFileSizeOf(const AnsiString& path);
// Clears the read-only attribute when it can, then deletes; true when deleted.
bool ForceDeleteFile(const AnsiString& path);

}  // namespace errvane
