// Small containers and text operations shared by the logging client: the exception classes,
// case-insensitive chained hash tables, a string list with quicksort, a string builder,
// file-name and file-system helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace vistrel {

using fw::UnicodeString;

// All argument, parse and transport errors of the logging client.
class EVistrelError : public fw::Exception {
 public:
  using fw::Exception::Exception;
};

// Raised only by TVistrel::SetConnections, with the parser's message.
class EVistrelInvalidConnectionsError : public fw::Exception {
 public:
  using fw::Exception::Exception;
};

// The message of any exception: the framework's text, or what() taken as UTF-8.
UnicodeString ExceptionMessage(const std::exception& e);

// ---- Hash tables ---------------------------------------------------------------------

// 5381, then h * 33 + c over the lower-cased code units, modulo 2^32.
std::uint32_t HashKey(std::u16string_view key);

// A chained hash table with case-insensitive UTF-16 keys. It starts with 7 buckets and grows
// through a fixed series of primes whenever the used buckets reach three quarters of the
// bucket count.
// One entry of a hash table: its key, its value, the key's hash and the next entry of
// its bucket's chain.
template <class V>
struct TVistrelHashItem {
  UnicodeString Key;
  V Value{};
  std::uint32_t Hash = 0;
  TVistrelHashItem* Next = nullptr;
};

template <class V>
class TVistrelHash {
 public:
  using Item = TVistrelHashItem<V>;

  TVistrelHash() : buckets_(7, nullptr) {}
  virtual ~TVistrelHash() { DeleteItems(false); }
  TVistrelHash(const TVistrelHash&) = delete;
  TVistrelHash& operator=(const TVistrelHash&) = delete;

  Item* Find(std::u16string_view key) const {
    std::uint32_t h = HashKey(key);
    for (Item* it = buckets_[h % buckets_.size()]; it; it = it->Next)
      if (it->Hash == h && fw::SameText(it->Key, key)) return it;
    return nullptr;
  }
  bool Contains(std::u16string_view key) const { return Find(key) != nullptr; }

  // Frees every value (FreeValue) and item; the bucket array keeps its size.
  void Clear() { DeleteItems(true); }

  void ResetIterator() {
    iterBucket_ = -1;
    iterItem_ = nullptr;
  }
  // Moves to the next item; false at the end.
  bool Next() {
    if (iterItem_ && iterItem_->Next) {
      iterItem_ = iterItem_->Next;
      return true;
    }
    for (std::size_t b = static_cast<std::size_t>(iterBucket_ + 1); b < buckets_.size(); ++b) {
      if (buckets_[b]) {
        iterBucket_ = static_cast<std::ptrdiff_t>(b);
        iterItem_ = buckets_[b];
        return true;
      }
    }
    iterBucket_ = static_cast<std::ptrdiff_t>(buckets_.size());
    iterItem_ = nullptr;
    return false;
  }
  const UnicodeString& CurrentKey() const { return iterItem_->Key; }
  V& CurrentValue() const { return iterItem_->Value; }

  std::size_t Count() const { return count_; }
  std::size_t BucketCount() const { return buckets_.size(); }
  std::size_t UsedBuckets() const { return used_; }

 protected:
  virtual void FreeValue(V& value) {}

  Item* Insert(std::u16string_view key, V value) {
    auto* item = new Item{UnicodeString(key), std::move(value), HashKey(key), nullptr};
    std::size_t b = item->Hash % buckets_.size();
    bool wasEmpty = buckets_[b] == nullptr;
    item->Next = buckets_[b];
    buckets_[b] = item;
    ++count_;
    if (wasEmpty) {
      ++used_;
      CheckGrowth();
    }
    ResetIterator();
    return item;
  }

 private:
  static constexpr std::size_t kPrimes[] = {17,     37,     79,     163,     331,     673,     1361,
                                            2729,   5471,   10949,  21911,   43853,   87719,   175447,
                                            350899, 701819, 1403641, 2807303, 5614657, 11229331};
  static constexpr int kMaxGrowth = 20;

  void CheckGrowth() {
    if (growth_ >= kMaxGrowth) return;
    if (static_cast<float>(used_) < static_cast<float>(buckets_.size()) * 0.75f) return;
    std::vector<Item*> next(kPrimes[growth_++], nullptr);
    for (Item* head : buckets_) {
      while (head) {
        Item* item = head;
        head = head->Next;
        std::size_t b = item->Hash % next.size();
        item->Next = next[b];
        next[b] = item;
      }
    }
    buckets_.swap(next);
    used_ = 0;
    for (Item* head : buckets_)
      if (head) ++used_;
  }

  void DeleteItems(bool freeValues) {
    for (Item*& head : buckets_) {
      while (head) {
        Item* item = head;
        head = head->Next;
        if (freeValues) FreeValue(item->Value);
        delete item;
      }
    }
    count_ = 0;
    used_ = 0;
    ResetIterator();
  }

  std::vector<Item*> buckets_;
  std::size_t used_ = 0;
  std::size_t count_ = 0;
  int growth_ = 0;
  std::ptrdiff_t iterBucket_ = -1;
  Item* iterItem_ = nullptr;
};

// Key to text; Get of a missing key gives empty text.
class TVistrelStringHash : public TVistrelHash<UnicodeString> {
 public:
  UnicodeString Get(std::u16string_view key) const {
    Item* it = Find(key);
    return it ? it->Value : UnicodeString();
  }
  void Put(std::u16string_view key, UnicodeString value) {
    if (Item* it = Find(key))
      it->Value = std::move(value);
    else
      Insert(key, std::move(value));
  }
};

// Key to object; an owning table frees the objects it drops.
template <class T>
class TVistrelObjectHash : public TVistrelHash<T*> {
  using Base = TVistrelHash<T*>;

 public:
  explicit TVistrelObjectHash(bool owning) : owning_(owning) {}
  ~TVistrelObjectHash() override { this->Clear(); }
  T* Get(std::u16string_view key) const {
    auto* it = this->Find(key);
    return it ? it->Value : nullptr;
  }
  void Put(std::u16string_view key, T* value) {
    if (auto* it = this->Find(key)) {
      if (owning_ && it->Value != value) delete it->Value;
      it->Value = value;
    } else {
      this->Insert(key, value);
    }
  }

 protected:
  void FreeValue(T*& value) override {
    if (owning_) delete value;
    value = nullptr;
  }

 private:
  bool owning_;
};

// Key to integer.
class TVistrelIntegerHash : public TVistrelHash<int> {
 public:
  int Get(std::u16string_view key, int missing = 0) const {
    Item* it = Find(key);
    return it ? it->Value : missing;
  }
  void Put(std::u16string_view key, int value) {
    if (Item* it = Find(key))
      it->Value = value;
    else
      Insert(key, value);
  }
};

// ---- String list and builder ---------------------------------------------------------

class TVistrelStringList {
 public:
  void Add(UnicodeString s);
  // "Index out of bounds" for an index outside 0 .. Count - 1.
  const UnicodeString& Get(int index) const;
  void Delete(int index);
  void Exchange(int i, int j);
  int Count() const { return count_; }
  int Capacity() const { return static_cast<int>(items_.size()); }
  void Clear();
  // Quicksort by ordinal comparison of the UTF-16 code units; not stable.
  void Sort();

 private:
  void CheckIndex(int index) const;
  std::vector<UnicodeString> items_;
  int count_ = 0;
};

class TVistrelStringBuilder {
 public:
  explicit TVistrelStringBuilder(std::size_t capacity = 256);
  void Append(std::u16string_view text);
  void Append(char16_t c) { Append(std::u16string_view(&c, 1)); }
  // Empties the builder; a buffer grown past 1,048,575 characters goes back to 256.
  void Reset();
  std::u16string_view View() const { return std::u16string_view(buffer_.data(), length_); }
  UnicodeString Text() const { return UnicodeString(View()); }
  std::size_t Length() const { return length_; }
  std::size_t Capacity() const { return buffer_.size(); }

 private:
  std::u16string buffer_;
  std::size_t length_ = 0;
};

// ---- Names, files and text -----------------------------------------------------------
// Paths are split at "\" and ":" only: a "/" is part of a name on Windows. Elsewhere "/",
// the platform's own separator, delimits as well. The extension starts at the last "."
// after the last delimiter.

// Whether the character ends a path's folder part.
bool IsFilePathDelimiter(char16_t c);
// The folder of a path with its last delimiter ("C:\logs\" of "C:\logs\log.vtl"), empty
// when the path has none.
UnicodeString ExtractFilePath(std::u16string_view path);
// The name after the path's last delimiter.
UnicodeString ExtractFileName(std::u16string_view path);
// The extension with its ".", empty when the name has none.
UnicodeString ExtractFileExt(std::u16string_view path);
// The path without its extension (folder kept).
UnicodeString ExtractFileStem(std::u16string_view path);

bool FileOrFolderExists(const UnicodeString& path);
bool DeleteFileAt(const UnicodeString& path);
// Adds every entry of the pattern's folder that matches the pattern's wildcard name, each
// with the pattern's folder in front. A pattern without a folder lists the current folder
// and yields bare names; one with a bare drive ("C:log-*") lists that drive's current folder.
void ListFiles(const UnicodeString& pattern, TVistrelStringList& list);

// ---- Clock ---------------------------------------------------------------------------

// Where the logging client takes the time from: the UTC time (milliseconds since
// 1970-01-01 00:00 UTC) and the millisecond tick counter. Local times are made from the UTC
// time with the system's time-zone rules of that moment. The system's clock is used unless
// another one is installed (tests install one that they move by hand).
class TVistrelClock {
 public:
  virtual ~TVistrelClock() = default;
  virtual std::int64_t UtcMilliseconds() = 0;
  virtual std::uint32_t TickCount() = 0;
};

// Installs a clock (null: the system's again) and returns the one it replaces. The caller
// keeps the clock alive while it is installed. Installing also forgets the time-zone
// offset remembered for the current second, so a zone changed before it is seen at once.
TVistrelClock* SetVistrelClock(TVistrelClock* clock);

// The current UTC and local date and time as the framework's date-time (millisecond
// precision), and the tick count, from the installed clock.
fw::TDateTime NowUtc();
fw::TDateTime NowLocal();
std::uint32_t TickCountNow();
// The current UTC time in milliseconds since 1970, and the UTC date-time of such a value.
std::int64_t UtcMillisecondsNow();
fw::TDateTime UtcDateTimeOf(std::int64_t utcMilliseconds);
// The local date-time of a UTC instant (milliseconds since 1970), by the system's rules.
fw::TDateTime LocalDateTimeOf(std::int64_t utcMilliseconds);

// Splits at every separator; empty fields are kept.
void SplitString(std::u16string_view text, char16_t separator, TVistrelStringList& list);

}  // namespace vistrel
