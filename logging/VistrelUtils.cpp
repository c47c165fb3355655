#include "logging/VistrelUtils.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <utility>

#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace vistrel {

UnicodeString ExceptionMessage(const std::exception& e) {
  if (auto* fe = dynamic_cast<const fw::Exception*>(&e)) return fe->Message();
  return fw::FromUtf8(e.what());
}

std::uint32_t HashKey(std::u16string_view key) {
  std::uint32_t h = 5381;
  for (char16_t c : key) h = h * 33u + ((c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c);
  return h;
}

// ---- String list ---------------------------------------------------------------------

void TVistrelStringList::Add(UnicodeString s) {
  if (count_ == Capacity()) items_.resize(items_.empty() ? 4 : items_.size() * 2);
  items_[count_++] = std::move(s);
}

void TVistrelStringList::CheckIndex(int index) const {
  if (index < 0 || index >= count_) throw EVistrelError(u"Index out of bounds");
}

const UnicodeString& TVistrelStringList::Get(int index) const {
  CheckIndex(index);
  return items_[index];
}

void TVistrelStringList::Delete(int index) {
  CheckIndex(index);
  for (int i = index; i + 1 < count_; ++i) items_[i] = std::move(items_[i + 1]);
  items_[--count_].clear();
}

void TVistrelStringList::Exchange(int i, int j) {
  CheckIndex(i);
  CheckIndex(j);
  std::swap(items_[i], items_[j]);
}

void TVistrelStringList::Clear() {
  items_.clear();
  count_ = 0;
}

void TVistrelStringList::Sort() {
  // Each partition takes its last element as pivot, after swapping the middle element there
  // (part names arrive sorted, which would otherwise make every partition one-sided). The
  // smaller side is sorted by recursion and the larger one by the loop, bounding the depth.
  auto partition = [this](int lo, int hi) {
    std::swap(items_[lo + (hi - lo) / 2], items_[hi]);
    const UnicodeString& pivot = items_[hi];
    int store = lo;
    for (int i = lo; i < hi; ++i) {
      if (items_[i] < pivot) {
        if (i != store) std::swap(items_[i], items_[store]);
        ++store;
      }
    }
    if (store != hi) std::swap(items_[store], items_[hi]);
    return store;
  };
  struct Sorter {
    decltype(partition)& part;
    void Run(int lo, int hi) {
      while (lo < hi) {
        int p = part(lo, hi);
        if (p - lo < hi - p) {
          Run(lo, p - 1);
          lo = p + 1;
        } else {
          Run(p + 1, hi);
          hi = p - 1;
        }
      }
    }
  };
  Sorter{partition}.Run(0, count_ - 1);
}

// ---- String builder ------------------------------------------------------------------

TVistrelStringBuilder::TVistrelStringBuilder(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1), u'\0') {}

void TVistrelStringBuilder::Append(std::u16string_view text) {
  std::size_t cap = buffer_.size();
  if (cap < length_ + text.size()) {
    while (cap < length_ + text.size()) cap *= 2;
    buffer_.resize(cap);
  }
  std::copy(text.begin(), text.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(length_));
  length_ += text.size();
}

void TVistrelStringBuilder::Reset() {
  length_ = 0;
  if (buffer_.size() > 1048575) {
    buffer_.resize(256);
    buffer_.shrink_to_fit();
  }
}

// ---- Names, files and text -----------------------------------------------------------

bool IsFilePathDelimiter(char16_t c) {
#ifdef _WIN32
  return c == u'\\' || c == u':';
#else
  return c == u'\\' || c == u':' || c == u'/';
#endif
}

namespace {
// The position just after the path's last delimiter (0 when it has none).
std::size_t NameStart(std::u16string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsFilePathDelimiter(path[i - 1])) return i;
  return 0;
}
}  // namespace

UnicodeString ExtractFilePath(std::u16string_view path) { return UnicodeString(path.substr(0, NameStart(path))); }

UnicodeString ExtractFileName(std::u16string_view path) { return UnicodeString(path.substr(NameStart(path))); }

UnicodeString ExtractFileExt(std::u16string_view path) {
  const std::size_t start = NameStart(path);
  const std::size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos || dot < start) return UnicodeString();
  return UnicodeString(path.substr(dot));
}

UnicodeString ExtractFileStem(std::u16string_view path) {
  return UnicodeString(path.substr(0, path.size() - ExtractFileExt(path).size()));
}

bool FileOrFolderExists(const UnicodeString& path) {
  return fw::os::GetFileAttributes(path) != fw::os::kInvalidAttributes;
}

bool DeleteFileAt(const UnicodeString& path) { return fw::os::DeleteFile(path); }

void ListFiles(const UnicodeString& pattern, TVistrelStringList& list) {
  UnicodeString folder = ExtractFilePath(pattern);
  UnicodeString mask = ExtractFileName(pattern);
  std::vector<fw::os::DirEntry> entries;
  // A pattern without a folder names the current folder, and one with a bare drive ("C:")
  // the current folder of that drive: never the root of a drive.
  UnicodeString listed = folder;
  if (listed.empty())
    listed = u".";
  else if (listed.back() == u':')
    listed += u".";
  if (!fw::os::ListDirectory(listed, entries, mask)) return;
  for (const fw::os::DirEntry& e : entries) list.Add(folder + e.Name);
}

// ---- Clock ---------------------------------------------------------------------------

namespace {
constexpr std::int64_t kMsPerDay = 86400000;
// Days from the framework's day 0 (1899-12-30) to 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 25569;
// Seconds from 1601-01-01 (FILETIME's start) to 1970-01-01.
constexpr std::int64_t kFileTimeEpochSeconds = 11644473600;

std::atomic<TVistrelClock*> installedClock{nullptr};
// Moves on with every installation: the remembered zone offsets are stale then.
std::atomic<unsigned> clockGeneration{0};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The zone's offset of local time from UTC in milliseconds at that instant. Zones change
// their offset only at whole seconds, so the offset is asked of the system once per second
// and thread: the conversion is the dearest part of stamping an entry.
std::int64_t LocalOffsetMilliseconds(std::int64_t utcMs) {
  struct Remembered {
    std::int64_t second = INT64_MIN;
    std::int64_t offset = 0;
    unsigned generation = 0;
  };
  thread_local Remembered remembered;
  const std::int64_t second = FloorDiv(utcMs, 1000);
  const unsigned generation = clockGeneration.load(std::memory_order_acquire);
  if (second != remembered.second || generation != remembered.generation) {
    const std::int64_t fileTime = (second + kFileTimeEpochSeconds) * 10000000;
    if (fileTime < 0) return 0;
    const auto utc = static_cast<std::uint64_t>(fileTime);
    remembered.offset = static_cast<std::int64_t>(fw::os::FileTimeToLocalFileTime(utc) - utc) / 10000;
    remembered.second = second;
    remembered.generation = generation;
  }
  return remembered.offset;
}

fw::TDateTime DateTimeOfUnixMilliseconds(std::int64_t ms) {
  // The framework's own arithmetic, so that the value equals EncodeDateTime's to the bit.
  return fw::MillisecondsToDateTime(ms + kUnixEpochDay * kMsPerDay);
}
}  // namespace

TVistrelClock* SetVistrelClock(TVistrelClock* clock) {
  TVistrelClock* old = installedClock.exchange(clock, std::memory_order_acq_rel);
  clockGeneration.fetch_add(1, std::memory_order_acq_rel);
  return old;
}

std::int64_t UtcMillisecondsNow() {
  if (TVistrelClock* clock = installedClock.load(std::memory_order_acquire)) return clock->UtcMilliseconds();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

fw::TDateTime UtcDateTimeOf(std::int64_t utcMilliseconds) { return DateTimeOfUnixMilliseconds(utcMilliseconds); }

fw::TDateTime NowUtc() { return DateTimeOfUnixMilliseconds(UtcMillisecondsNow()); }

fw::TDateTime LocalDateTimeOf(std::int64_t utcMilliseconds) {
  return DateTimeOfUnixMilliseconds(utcMilliseconds + LocalOffsetMilliseconds(utcMilliseconds));
}

fw::TDateTime NowLocal() { return LocalDateTimeOf(UtcMillisecondsNow()); }

std::uint32_t TickCountNow() {
  if (TVistrelClock* clock = installedClock.load(std::memory_order_acquire)) return clock->TickCount();
  return fw::os::GetTickCount();
}

void SplitString(std::u16string_view text, char16_t separator, TVistrelStringList& list) {
  std::size_t start = 0;
  for (;;) {
    std::size_t p = text.find(separator, start);
    if (p == std::u16string_view::npos) {
      list.Add(UnicodeString(text.substr(start)));
      return;
    }
    list.Add(UnicodeString(text.substr(start, p - start)));
    start = p + 1;
  }
}

}  // namespace vistrel
