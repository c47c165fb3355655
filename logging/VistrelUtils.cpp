#include "logging/VistrelUtils.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/os/Os.h"

namespace vistrel {

UnicodeString ExceptionMessage(const std::exception& e) {
  if (auto* fe = dynamic_cast<const fw::Exception*>(&e)) return fe->Message();
  return fw::FromUtf8(e.what());
}

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

UnicodeString LowerCaseAscii(std::u16string_view s) {
  UnicodeString r(s);
  for (char16_t& c : r) c = LowerAscii(c);
  return r;
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::uint32_t HashKey(std::u16string_view key) {
  std::uint32_t h = 5381;
  for (char16_t c : key) h = h * 33u + LowerAscii(c);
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
  // Each partition takes its last element as pivot. The smaller side is sorted by recursion
  // and the larger one by the loop, so an already sorted list cannot exhaust the stack.
  auto partition = [this](int lo, int hi) {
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

bool IsPathDelimiter(char16_t c) {
  return c == u'\\' || c == u':' || c == static_cast<char16_t>(fw::os::PathDelimiter());
}

namespace {
std::size_t LastDelimiter(std::u16string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1])) return i - 1;
  return std::u16string_view::npos;
}

std::size_t ExtensionStart(std::u16string_view path) {
  std::size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return path.size();
  std::size_t delim = LastDelimiter(path);
  if (delim != std::u16string_view::npos && dot < delim) return path.size();
  return dot;
}
}  // namespace

UnicodeString ExtractFileExt(std::u16string_view path) { return UnicodeString(path.substr(ExtensionStart(path))); }

UnicodeString ExtractFileStem(std::u16string_view path) { return UnicodeString(path.substr(0, ExtensionStart(path))); }

UnicodeString ExtractFileName(std::u16string_view path) {
  std::size_t d = LastDelimiter(path);
  return UnicodeString(d == std::u16string_view::npos ? path : path.substr(d + 1));
}

UnicodeString ExtractFilePath(std::u16string_view path) {
  std::size_t d = LastDelimiter(path);
  return d == std::u16string_view::npos ? UnicodeString() : UnicodeString(path.substr(0, d + 1));
}

bool FileOrFolderExists(const UnicodeString& path) {
  return fw::os::GetFileAttributes(path) != fw::os::kInvalidAttributes;
}

bool DeleteFileAt(const UnicodeString& path) { return fw::os::DeleteFile(path); }

void ListFiles(const UnicodeString& pattern, TVistrelStringList& list) {
  UnicodeString folder = ExtractFilePath(pattern);
  UnicodeString mask = ExtractFileName(pattern);
  std::vector<fw::os::DirEntry> entries;
  // A pattern without a folder names the current folder, never the root of a drive.
  if (!fw::os::ListDirectory(folder.empty() ? UnicodeString(u".") : folder, entries, mask)) return;
  for (const fw::os::DirEntry& e : entries) list.Add(folder + e.Name);
}

namespace {
// Days from 1899-12-30 to a civil date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t z = days - 25569 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

fw::TDateTime ToDateTime(const fw::os::SystemTime& t) {
  return EncodeDateTime({t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Milliseconds});
}
}  // namespace

std::int64_t DateTimeToMilliseconds(fw::TDateTime t) { return std::llround(t * 86400000.0); }

TDateTimeParts DecodeDateTime(fw::TDateTime t) {
  const std::int64_t ms = DateTimeToMilliseconds(t);
  std::int64_t days = ms / 86400000, rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  TDateTimeParts p;
  CivilFromDays(days, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(rest / 3600000);
  p.Minute = static_cast<int>(rest / 60000 % 60);
  p.Second = static_cast<int>(rest / 1000 % 60);
  p.Millisecond = static_cast<int>(rest % 1000);
  return p;
}

fw::TDateTime EncodeDateTime(const TDateTimeParts& p) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > kDays[p.Month - 1] + (p.Month == 2 && IsLeapYear(p.Year)))
    throw fw::EConvertError(u"Invalid argument to date encode");
  if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 ||
      p.Millisecond < 0 || p.Millisecond > 999)
    throw fw::EConvertError(u"Invalid argument to time encode");
  const double time = (p.Hour * 3600000.0 + p.Minute * 60000.0 + p.Second * 1000.0 + p.Millisecond) / 86400000.0;
  return static_cast<double>(DaysFromCivil(p.Year, p.Month, p.Day)) + time;
}

int DayOfTheWeek(fw::TDateTime t) {
  std::int64_t days = DateTimeToMilliseconds(t) / 86400000;
  // 1899-12-30 was a Saturday.
  return static_cast<int>(((days + 5) % 7 + 7) % 7) + 1;
}

fw::TDateTime NowUtc() { return ToDateTime(fw::os::GetUtcTime()); }
fw::TDateTime NowLocal() { return ToDateTime(fw::os::GetLocalTime()); }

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

UnicodeString ReplaceAll(std::u16string_view text, std::u16string_view what, std::u16string_view with) {
  if (what.empty()) return UnicodeString(text);
  UnicodeString r;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = text.find(what, start);
    if (p == std::u16string_view::npos) break;
    r.append(text.substr(start, p - start));
    r.append(with);
    start = p + what.size();
  }
  r.append(text.substr(start));
  return r;
}

UnicodeString Trim(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return UnicodeString(s.substr(b, e - b));
}

}  // namespace vistrel
