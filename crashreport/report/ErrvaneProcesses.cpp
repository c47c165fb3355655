/*
 * Keeps one process-wide list of process records behind a recursive lock, and turns paths, sizes,
 * versions and priorities into report texts. CollectProcesses fills and sorts the list; the lookup
 * by id is a binary search and depends on that order. The list owns its records, so a caller holds
 * the list's lock for as long as it uses an index or a record pointer.
 */
#include "crashreport/report/ErrvaneProcesses.h"

#include <algorithm>
#include <cmath>

#include "framework/os/Os.h"

namespace errvane {

std::size_t TErrvaneProcessesList::Count() {
  // The lock is recursive because FindProcessIndex and CollectProcesses call these methods while
  // already holding it.
  std::lock_guard<std::recursive_mutex> g(lock_);
  return items_.size();
}
TErrvaneProcessInfo* TErrvaneProcessesList::GetItem(std::size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return index < items_.size() ? items_[index].get() : nullptr;
}
// The record must not be null: sorting and searching dereference every element.
void TErrvaneProcessesList::Add(std::unique_ptr<TErrvaneProcessInfo> info) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  items_.push_back(std::move(info));
}
void TErrvaneProcessesList::Delete(std::size_t index) {
  // Declared before the guard, so the record is destroyed only after the lock has been released.
  std::unique_ptr<TErrvaneProcessInfo> gone;
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (index >= items_.size()) return;
  gone = std::move(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}
void TErrvaneProcessesList::Clear() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  items_.clear();
}
void TErrvaneProcessesList::SortById() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return a->ProcessId < b->ProcessId; });
}

TErrvaneProcessesList& ProcessList() {
  // Never deleted, so the list can still be used while static objects are being destroyed at exit.
  static auto* list = new TErrvaneProcessesList;
  return *list;
}

std::ptrdiff_t FindProcessIndex(std::uint32_t processId) {
  TErrvaneProcessesList& list = ProcessList();
  list.Lock();
  // Signed bounds let an empty list start with hi = -1 and skip the loop. With the ids 4, 8 and
  // 20, a search for 20 looks at index 1, then at index 2.
  std::ptrdiff_t lo = 0, hi = static_cast<std::ptrdiff_t>(list.Count()) - 1, found = -1;
  while (lo <= hi) {
    std::ptrdiff_t mid = (lo + hi) / 2;
    std::uint32_t id = list.GetItem(static_cast<std::size_t>(mid))->ProcessId;
    if (id == processId) {
      found = mid;
      break;
    }
    if (id < processId) lo = mid + 1;
    else hi = mid - 1;
  }
  list.Unlock();
  return found;
}

AnsiString GetFileFolder(const AnsiString& path) {
  AnsiString p = path;
  if (p.rfind("\\??\\", 0) == 0) p.erase(0, 4);
  std::size_t slash = p.find_last_of("\\/");
  if (slash == AnsiString::npos) return {};
  if (slash > 0 && p[slash - 1] == ':') return p.substr(0, slash + 1);
  return p.substr(0, slash);
}

AnsiString FormatKilobytes(std::uint64_t bytes) {
  if (bytes == 0) return {};
  std::uint64_t q = bytes / 1024, r = bytes % 1024;
  // Rounds to the nearest number, and an exact half to the even one: 1536 bytes give "2 Kb", and
  // 2560 bytes also give "2 Kb". Only zero bytes give an empty text; 100 bytes give "0 Kb".
  if (r * 2 > 1024 || (r * 2 == 1024 && (q & 1))) ++q;
  return std::to_string(q) + " Kb";
}

AnsiString ShortVersionText(const AnsiString& version) {
  std::size_t first = version.find('.');
  std::size_t second = first == AnsiString::npos ? first : version.find('.', first + 1);
  // With fewer than two dots, as in "6.1", the text stays as it is.
  if (second == AnsiString::npos) return version;
  return version.substr(0, second + 1) + "x";
}

AnsiString GetPriorityClassName(std::uint32_t priorityClass) {
  switch (priorityClass) {
    case 32: return "Normal";
    case 64: return "Low";
    case 128: return "High";
    case 256: return "Real-Time";
    case 16384: return "Below-Normal";
    case 32768: return "Above-Normal";
    default: return {};
  }
}

AnsiString GetThreadCountText(std::uint32_t count) { return count == 0 ? AnsiString("??") : std::to_string(count); }

// The order of the tests sets the ranges: 8 and 9 give 32 ("Normal"), 10 to 12 give 32768, 24 and
// above give 256, and what is left, 13 to 23, gives 128. Zero gives 0, which has no name.
std::uint32_t PriorityClassOfBase(std::int32_t base) {
  if (base == 0) return 0;
  if (base < 6) return 64;
  if (base < 8) return 16384;
  if (base < 10) return 32;
  if (base < 13) return 32768;
  if (base > 23) return 256;
  return 128;
}

bool ForceDeleteFile(const AnsiString& path) {
  fw::UnicodeString w = fw::os::AnsiToWide(path);
  fw::Cardinal attributes = fw::os::GetFileAttributes(w);
  // Failing to read or change the attributes does not stop the attempt to delete.
  if (attributes != fw::os::kInvalidAttributes && (attributes & 1u))
    fw::os::SetFileAttributes(w, attributes & ~1u);
  return fw::os::DeleteFile(w);
}

}  // namespace errvane
