#include "logging/VistrelUtils.h"

#include <algorithm>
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

UnicodeString ExtractFileStem(std::u16string_view path) {
  return UnicodeString(path.substr(0, path.size() - fw::ExtractFileExt(path).size()));
}

bool FileOrFolderExists(const UnicodeString& path) {
  return fw::os::GetFileAttributes(path) != fw::os::kInvalidAttributes;
}

bool DeleteFileAt(const UnicodeString& path) { return fw::os::DeleteFile(path); }

void ListFiles(const UnicodeString& pattern, TVistrelStringList& list) {
  UnicodeString folder = fw::ExtractFilePath(pattern);
  UnicodeString mask = fw::ExtractFileName(pattern);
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

fw::TDateTime NowUtc() {
  const fw::os::SystemTime t = fw::os::GetUtcTime();
  return fw::EncodeDateTime(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Milliseconds);
}

fw::TDateTime NowLocal() { return fw::Now(); }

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
