// The engine's small working classes shared by the cursor, the table data, the record
// bitmap, the page managers and the SQL layer: the cursor's cache of its last B-tree
// position, the search conditions under which records may be found through an index, a
// growable array of 32-bit integers, the growable bit array under every record and page
// bitmap, the bit routines of record null bitmaps, and unique object names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "dbengine/core/CrvKeyPath.h"
#include "dbengine/core/CrvRecordManager.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStream;
}

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;
using fw::UnicodeString;

class TCrvExpression;
class TCrvExprNode;
class TCrvIndexDef;
class TCrvIndexDefs;
class TCrvCursor;
class TCrvScanPosition;
class TCrvScanSearchCondition;

// Bytes kept in place while at most Inline of them, in a block of their own beyond that: the
// keys a cursor's position cache keeps are a record long as a rule, and a cursor made for
// one statement then takes no block for them.
template <std::size_t Inline>
class TCrvInlineBytes {
 public:
  TCrvInlineBytes() = default;
  TCrvInlineBytes(const TCrvInlineBytes&) = delete;
  TCrvInlineBytes& operator=(const TCrvInlineBytes&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Byte* data() { return size_ > Inline ? more_.data() : inline_; }
  const Byte* data() const { return size_ > Inline ? more_.data() : inline_; }
  void clear() {
    size_ = 0;
    more_.clear();
  }
  // Bytes kept stay, bytes gained are 0.
  void resize(std::size_t n) {
    if (n > Inline) {
      if (size_ <= Inline) more_.assign(inline_, inline_ + size_);
      more_.resize(n, 0);
    } else {
      if (size_ > Inline) std::copy(more_.begin(), more_.begin() + static_cast<std::ptrdiff_t>(n), inline_);
      else if (n > size_) std::fill(inline_ + size_, inline_ + n, Byte{0});
      more_.clear();
    }
    size_ = n;
  }
  void assign(const Byte* first, const Byte* last) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n > Inline) {
      more_.assign(first, last);
    } else {
      std::copy(first, last, inline_);
      more_.clear();
    }
    size_ = n;
  }

 private:
  alignas(16) Byte inline_[Inline];  // the bytes while there are at most Inline (a record buffer as well)
  std::vector<Byte> more_;  // every byte while there are more
  std::size_t size_ = 0;
};

// The bytes of ScanConditionKey, and of a unique key kept by a position cache.
using TCrvKeyBytes = TCrvInlineBytes<128>;

// The cursor's last position in a B-tree. The index copies KeyPath instead of searching
// the tree when asked for RecordID again through the same index (IndexID) while the record
// store's change counter still equals ChangeStamp; it refreshes all four after every
// successful positioning.
class TCrvIndexPositionCache {
 public:
  TCrvIndexPositionCache();
  ~TCrvIndexPositionCache();
  TCrvIndexPositionCache(const TCrvIndexPositionCache&) = delete;
  TCrvIndexPositionCache& operator=(const TCrvIndexPositionCache&) = delete;
  // Every cursor makes one and drops it with itself (a statement's cursor each run): the
  // memory of a few dropped ones is kept for the next instead of going back to the heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  TCrvKeyPath KeyPath;
  Int32 IndexID = -1;  // -1: empty
  TCrvRecordID RecordID;
  Int32 ChangeStamp = -1;  // -1: empty

  // Where the cursor's last index scan stopped on the record it found (entry and range
  // limit both sought already), kept so that the search for the next record under the
  // same main and partner conditions steps on from there instead of seeking both again.
  // Trusted only for that record, index, direction and conditions, while the record
  // store's change counter and record count are still those of ScanChangeStamp and
  // ScanRecordCount.
  std::unique_ptr<TCrvScanPosition> ScanPosition;
  Int32 ScanIndexID = -1;
  TCrvRecordID ScanRecordID;
  Int32 ScanChangeStamp = -1;
  Int64 ScanRecordCount = -1;
  bool ScanForward = true;
  // The main and partner conditions the scan ran under (ScanConditionKey).
  TCrvKeyBytes ScanConditions;

  // The record the cursor's last search found through an equality on a unique index of one
  // column (UniqueIndexID; -1: none). Only a hint: a search from that record asks its
  // conditions again whether they still hold such an equality for it as it reads now.
  Int32 UniqueIndexID = -1;
  TCrvRecordID UniqueRecordID;
  // The key it was found by (a record buffer holding the key field), and the record store's
  // change counter and record count then: while they stay, the record still holds that key
  // and the conditions are asked of the key instead of the record read again.
  TCrvKeyBytes UniqueKey;
  Int32 UniqueChangeStamp = -1;
  Int64 UniqueRecordCount = -1;

  // Set only on a cache that lives for one pass under the table's lock (a full scan's
  // own, never a cursor's): it keeps record ids of the index leaf the pass stands in, a
  // short stretch from the first entry it reads there and a longer one after, so that the
  // rest of the leaf is read without fetching the page for every entry.
  bool KeepLeafCopy = false;
  Int32 LeafIndexID = -1;
  Int32 LeafPageNo = -1;
  Int32 LeafFirst = 0;
  Int32 LeafReadOnce = -1;
  Int32 LeafChangeStamp = -1;  // the record store's change counter the copy was made at
  Int32 LeafEntries = 0;
  std::vector<Byte> LeafData;

  void ClearScan();
  // Empties the cache: every kept place (navigation, scan, leaf copy) is sought again.
  void Forget();
};

// The bytes that tell one pair of main and partner scan conditions from another: their
// index, kind, key field count, partial flag and key buffer (partner may be null).
void ScanConditionKey(const TCrvScanSearchCondition& main, const TCrvScanSearchCondition* partner,
                      TCrvKeyBytes& out);
// Whether key holds what ScanConditionKey would make of the pair, compared in place.
bool IsScanConditionKey(const TCrvKeyBytes& key, const TCrvScanSearchCondition& main,
                        const TCrvScanSearchCondition* partner);

// A short list of small values (pointers, numbers) kept in place while it holds at most
// Inline of them, in a block of its own beyond that. The record search builds its
// conditions for every search, and each covers one comparison or two as a rule: their lists
// then cost no allocation.
template <class T, std::size_t Inline = 2>
class TCrvShortList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  TCrvShortList() = default;
  TCrvShortList(std::initializer_list<T> items) { Append(items.begin(), items.end()); }
  TCrvShortList(const TCrvShortList& other) { Append(other.begin(), other.end()); }
  TCrvShortList(TCrvShortList&& other) noexcept { *this = std::move(other); }
  TCrvShortList& operator=(const TCrvShortList& other) {
    if (this != &other) {
      clear();
      Append(other.begin(), other.end());
    }
    return *this;
  }
  TCrvShortList& operator=(TCrvShortList&& other) noexcept {
    if (this == &other) return *this;
    size_ = other.size_;
    more_ = std::move(other.more_);
    std::copy(other.inline_, other.inline_ + Inline, inline_);
    other.size_ = 0;
    other.more_.clear();
    return *this;
  }
  TCrvShortList& operator=(std::initializer_list<T> items) {
    clear();
    Append(items.begin(), items.end());
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return size_ > Inline ? more_.data() : inline_; }
  const T* data() const { return size_ > Inline ? more_.data() : inline_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  void clear() {
    size_ = 0;
    more_.clear();
  }
  void push_back(T value) {
    if (size_ < Inline) {
      inline_[size_++] = value;
      return;
    }
    // Past the room in place every item lives in the block.
    if (size_ == Inline) more_.assign(inline_, inline_ + Inline);
    more_.push_back(value);
    ++size_;
  }
  friend bool operator==(const TCrvShortList& a, const TCrvShortList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void Append(const T* first, const T* last) {
    for (; first != last; ++first) push_back(*first);
  }
  T inline_[Inline] = {};
  std::vector<T> more_;  // every item while there are more than Inline
  std::size_t size_ = 0;
};

// How an index key compares with a condition's search key, in index order.
enum TCrvScanKind : Byte {
  skNone = 0,
  skEqual = 1,
  skLess = 2,
  skGreater = 3,
  skLessOrEqual = 4,
  skGreaterOrEqual = 5,
};

// One condition under which records may be found: an expression to evaluate on each
// record, or an index condition (an index, a kind and a key over its leading columns).
class TCrvScanSearchCondition {
 public:
  // borrowedKeyBuffer: the key buffer belongs to someone else and is never freed here.
  explicit TCrvScanSearchCondition(bool borrowedKeyBuffer = false);
  ~TCrvScanSearchCondition();
  TCrvScanSearchCondition(const TCrvScanSearchCondition&) = delete;
  TCrvScanSearchCondition& operator=(const TCrvScanSearchCondition&) = delete;
  // Every search makes and drops a few of these: the memory of dropped ones is kept for
  // the next instead of going back to the heap each time.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  // Copies every field; an owned key buffer is freed first, the source's key buffer is
  // copied into a new zero-filled engine block of KeyBufferSize bytes that the copy owns.
  void Assign(const TCrvScanSearchCondition& source);
  // Gives the condition a zero-filled key buffer of size bytes (KeyBuffer, KeyBufferSize)
  // in place of the one it had (freed when owned): room inside the condition itself for a key of a usual record size
  // (never freed, as a borrowed buffer is not), a new engine block it owns beyond that. An
  // index condition made from an expression is made and dropped by every search.
  void TakeOwnKeyBuffer(Int32 size);

  // The expression this item stands for; null for an index condition. Not owned.
  TCrvExpression* Expression = nullptr;
  TCrvScanKind ScanKind = skNone;
  // A record buffer (engine memory) holding the search values of the leading index
  // columns, KeyBufferSize bytes.
  Byte* KeyBuffer = nullptr;
  Int32 KeyBufferSize = 0;
  Int32 KeyFieldCount = 0;
  Int32 IndexID = -1;
  // Derived from an expression by the planner, which may drop it again.
  bool Optional = false;
  // Parallel lists: entry k names an expression and one of its comparison nodes that this
  // condition makes redundant. Not owned.
  TCrvShortList<TCrvExpression*> CoveredExpressions;
  TCrvShortList<TCrvExprNode*> CoveredNodes;
  // A partial comparison from a filter: strings compare up to the given value's length.
  bool PartialKey = false;
  bool BorrowedKeyBuffer;
  // Whether Expression is an empty condition, as asked of the expression EmptyAskedOf: a
  // scan tests every record against one expression. Not copied by Assign.
  const TCrvExpression* EmptyAskedOf = nullptr;
  bool EmptyExpression = false;

 private:
  static constexpr std::size_t kOwnKeySize = 256;
  alignas(8) Byte ownKey_[kOwnKeySize];
};

// An owned, ordered collection of scan conditions. The record search fills it with the
// cursor's key search, filter and WHERE expressions and range limits, lets the expressions
// contribute index conditions, keeps at most two of those, and detaches the predicates
// they cover from the remaining expressions for the scan (reattaching them afterwards).
class TCrvScanSearchConditionArray {
 public:
  TCrvScanSearchConditionArray();
  ~TCrvScanSearchConditionArray();
  TCrvScanSearchConditionArray(const TCrvScanSearchConditionArray&) = delete;
  TCrvScanSearchConditionArray& operator=(const TCrvScanSearchConditionArray&) = delete;

  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  TCrvScanSearchCondition* Items(Int32 i) const { return items_.at(static_cast<std::size_t>(i)).get(); }

  // Appends an owned copy (Assign). 10388 "Invalid scan condition - indexID = %d, count =
  // %d" for a condition with neither an expression nor an index.
  void Add(const TCrvScanSearchCondition& condition);
  // Appends the condition itself, with the check of Add.
  void Adopt(std::unique_ptr<TCrvScanSearchCondition> condition);
  // Exchanges the items of the two arrays.
  void Swap(TCrvScanSearchConditionArray& other) noexcept { items_.swap(other.items_); }
  // Appends a condition standing for the expression (kind none, no key, no index).
  void AddExpression(TCrvExpression* expression);
  // Moves the index conditions (no expression, an index) before the other items, each
  // group keeping its order; nothing is copied.
  void PutIndexConditionsFirst();
  // 10413 "Invalid item number - ItemNo = %d, ItemCount = %d" outside 0 .. count - 1;
  // 10414 "Nil pointer occured" for an empty slot.
  void Delete(Int32 itemNo);
  void Clear();

  // Lets every expression item add the optional index conditions its comparisons can
  // serve, then extends every index condition by further index columns.
  void BuildIndexConditions(TCrvIndexDefs& indexDefs, TCrvCursor* cursor);
  // Passes over expressions, extending condition itemNo by the next column of indexDef,
  // until a pass extends nothing; nothing for an index of fewer than two columns.
  void ExtendCondition(Int32 itemNo, const TCrvIndexDef& indexDef, const std::vector<TCrvExpression*>& expressions);
  // Deletes every optional condition but items first and second (-1: none), renumbering
  // both as items before them go.
  void KeepOnly(Int32& first, Int32& second);
  // Takes the nodes that conditions first and second cover out of the expression items'
  // trees, and puts them back.
  void DetachCoveredNodes(Int32 first, Int32 second);
  void ReattachCoveredNodes(Int32 first, Int32 second);

 private:
  // The items, in place while there are at most kFew of them (a search holds a handful: its
  // expressions and the index conditions they offer, made and dropped by every search),
  // all in a vector of their own beyond that.
  class TItems {
   public:
    using TPtr = std::unique_ptr<TCrvScanSearchCondition>;
    TItems() = default;
    TItems(const TItems&) = delete;
    TItems& operator=(const TItems&) = delete;

    std::size_t size() const { return count_; }
    TPtr* begin() { return count_ > kFew ? more_.data() : few_; }
    TPtr* end() { return begin() + count_; }
    const TPtr* begin() const { return count_ > kFew ? more_.data() : few_; }
    TPtr& operator[](std::size_t i) { return begin()[i]; }
    const TPtr& at(std::size_t i) const {
      if (i >= count_) throw std::out_of_range("scan condition item");
      return begin()[i];
    }
    void push_back(TPtr item) {
      if (count_ < kFew) {
        few_[count_++] = std::move(item);
        return;
      }
      if (count_ == kFew) {
        // Room first: once the items move, nothing may fail.
        more_.reserve(2 * kFew);
        for (TPtr& p : few_) more_.push_back(std::move(p));
      }
      more_.push_back(std::move(item));
      ++count_;
    }
    // Drops item i; the items after it close the gap.
    void erase(std::size_t i) {
      TPtr* items = begin();
      std::move(items + i + 1, items + count_, items + i);
      if (count_ <= kFew) {
        few_[--count_].reset();
        return;
      }
      more_.pop_back();
      if (--count_ == kFew) {
        for (std::size_t k = 0; k < kFew; ++k) few_[k] = std::move(more_[k]);
        more_.clear();
      }
    }
    void clear() {
      for (TPtr& p : few_) p.reset();
      more_.clear();
      count_ = 0;
    }
    void swap(TItems& other) noexcept {
      for (std::size_t k = 0; k < kFew; ++k) few_[k].swap(other.few_[k]);
      more_.swap(other.more_);
      std::swap(count_, other.count_);
    }

   private:
    static constexpr std::size_t kFew = 6;
    TPtr few_[kFew];
    std::vector<TPtr> more_;
    std::size_t count_ = 0;
  };
  TItems items_;
};

// A growable array of 32-bit integers; the capacity grows by a step that doubles with
// every growth up to a maximum, so that huge arrays grow linearly.
class TCrvIntegerArray {
 public:
  // The engine's usual steps are 10 and 100.
  explicit TCrvIntegerArray(Int32 initialCount = 0, Int32 initialStep = 10, Int32 maxStep = 100);

  // 0 frees the storage. Growing past the capacity doubles the grow step (up to the
  // maximum) and makes the capacity the larger of n and capacity + step; shrinking by more
  // than the shrink step doubles that step and cuts the capacity to n. New elements are 0.
  // A negative size raises the framework's EListError.
  void SetSize(Int32 n);
  void Append(Int32 value);
  // Closes the gap; EListError outside 0 .. count - 1.
  void Delete(Int32 position);
  bool Contains(Int32 value) const;

  Int32 Count() const { return count_; }
  Int32 Capacity() const { return static_cast<Int32>(data_.size()); }
  Int32& operator[](Int32 i) { return data_[static_cast<std::size_t>(i)]; }
  Int32 operator[](Int32 i) const { return data_[static_cast<std::size_t>(i)]; }
  Int32* Data() { return data_.data(); }

 private:
  std::vector<Int32> data_;  // sized to the capacity
  Int32 count_ = 0;
  Int32 growStep_;
  Int32 shrinkStep_;
  Int32 maxStep_;
};

// A growable array of bits in engine memory that keeps the number of its 1 bits. Bit i is
// bit i mod 8 (least significant first) of byte i div 8.
//
// Until it holds more than a few 1 bits the array keeps just their numbers, with no data
// bytes: a cursor's bitmap that marks one found record of a large table is then not a block
// as large as that record's number, zero-filled for every search. The bytes are made when
// more bits are set or the bytes themselves are wanted (SetAll, Data, streams).
//
// Stream form, little-endian: int32 BitCount, int32 SetBitCount, then ceil(BitCount / 8)
// data bytes (none for 0 bits).
class TCrvBitsArray {
 public:
  TCrvBitsArray();
  ~TCrvBitsArray();
  TCrvBitsArray(const TCrvBitsArray&) = delete;
  TCrvBitsArray& operator=(const TCrvBitsArray&) = delete;

  // 0 frees the data. Bits gained are 0; shrinking recounts the 1 bits that remain. A
  // negative size raises 10395 "Invalid bit no = %d, number of bits = %d".
  void SetSize(Int32 bitCount);
  // Room for bitCount bits, taken when the array first needs data bytes or grows, so that
  // an array that grows bit by bit to about that size is not moved on the way. The bit
  // count stays; SetSize(0) forgets the room. A negative count asks for none.
  void Reserve(Int32 bitCount);
  // 10394 (get) or 10395 (set) "Invalid bit no = %d, number of bits = %d" outside
  // 0 .. BitCount - 1.
  bool GetBit(Int32 bitNo) const;
  void SetBit(Int32 bitNo, bool value);
  // Every data byte becomes 0xFF.
  void SetAll();
  // The lowest bit equal to value; false when none (or no bits).
  bool FindFirst(bool value, Int32& bitNo) const;
  // The next 1 bit from current (+1 forward, -1 backward), or from bit 0 / the last bit
  // with fromFirst; false when the search leaves the array (current unchanged).
  bool FindNextSetBit(bool fromFirst, bool forward, Int32& current) const;
  // The bit number of the 1 bit with ordinal n (0-based); 10428 "Invalid bit no = %d,
  // number of bits = %d" when n is not below SetBitCount.
  Int32 GetNthSetBit(Int32 n) const;
  // The number of 1 bits among bits 0 .. bitNo, minus one; 10429 (same text) when bitNo is
  // not below BitCount.
  Int32 GetSetBitOrdinal(Int32 bitNo) const;

  // Short reads raise 10401 (bit count), 10426 (set count), 10402 (data); counts that
  // cannot belong together raise 10401. Short writes raise 10398, 10427, 10400.
  void LoadFromStream(fw::TStream& stream);
  void SaveToStream(fw::TStream& stream) const;

  Int32 BitCount() const { return bitCount_; }
  Int32 SetBitCount() const { return setBitCount_; }
  // Holds nothing SetSize(0) would free or forget: no bits, no data, no room asked for.
  bool IsEmpty() const {
    return bitCount_ == 0 && setBitCount_ == 0 && !block_ && touched_.capacity() == 0 && reserveWords_ == 0 &&
           capacityWords_ == 0;
  }
  // The data bytes, made from the few bits' numbers if need be; null for 0 bits.
  const Byte* Data();

 private:
  // The most 1 bits kept as numbers alone.
  static constexpr Int32 kFewBits = 4;
  bool IsDense() const { return words_ != nullptr; }
  // Makes the data words from the numbers of the 1 bits (bitCount_ > 0).
  void MakeDense();
  // The index in fewBits_ of the first number not below bitNo (setBitCount_ when none).
  Int32 FewIndex(Int32 bitNo) const;
  Int32 ByteCount() const { return static_cast<Int32>((static_cast<Int64>(bitCount_) + 7) / 8); }
  Int32 WordCount() const { return static_cast<Int32>((static_cast<Int64>(bitCount_) + 63) / 64); }
  // 1 bits among the first `bits` bits.
  Int32 CountBits(Int32 bits) const;
  bool IsTouched(Int32 word) const { return (touched_[static_cast<std::size_t>(word) / 64] >> (word % 64)) & 1; }
  // A word never written since the data was taken reads as 0.
  std::uint64_t WordAt(Int32 word) const { return IsTouched(word) ? words_[word] : 0; }
  // The word, zeroed first if it was never written.
  std::uint64_t& TouchWord(Int32 word);
  // The first written word from `word` on (forward) or from `word` down, below `end`; -1
  // when none.
  Int32 NextTouched(Int32 word, Int32 end) const;
  Int32 PriorTouched(Int32 word) const;

  // A bitmap of a short range of a large table holds a few bits far apart: the data is
  // taken uncleared, and touched_ (one bit per data word) tells the words ever written
  // since. Only those are cleared, counted and searched, so that a bitmap's cost follows
  // the bits it holds, not the records of the table. Words at or beyond WordCount are
  // never marked touched; bits past bitCount_ in the last word may be stale (SetAll) and
  // are cleared as the size grows over them.
  std::uint64_t* words_ = nullptr;
  // The memory manager's block under words_ (its blocks are not aligned to 8 bytes).
  Byte* block_ = nullptr;
  // Takes uncleared room for count words into block / words; frees a block.
  static void TakeWords(Int32 count, Byte*& block, std::uint64_t*& words);
  static void FreeWords(Byte*& block, std::uint64_t*& words);
  std::vector<std::uint64_t> touched_;
  Int32 bitCount_ = 0;
  Int32 setBitCount_ = 0;
  // Words allocated: a bitmap that grows a bit at a time as records come (a scan in index
  // order meets record numbers at random) moves its data only now and then.
  Int32 capacityWords_ = 0;
  Int32 reserveWords_ = 0;  // see Reserve
  // Without data words: the numbers of the 1 bits in ascending order, setBitCount_ of them.
  Int32 fewBits_[kFewBits] = {};
};

// One sort key of the SQL layer: an optional qualifier, the column (a column
// number is kept as its digits) and the direction. The names are kept as written, in
// UTF-16: a column may be named in any script. Sort keys live only while a statement is
// planned; they are never stored.
struct TCrvSortSpecification {
  UnicodeString Qualifier;  // empty when none
  UnicodeString ColumnName;
  bool Descending = false;
};
using TCrvSortSpecifications = std::vector<TCrvSortSpecification>;

// Bit bitNo (bit bitNo mod 8 of byte bitNo div 8) of a byte buffer, such as the null
// bitmap at the start of a record buffer (1: the field is null). Asked for every field of
// every row read, so defined here where each caller sees it.
inline bool GetBufferBit(Int32 bitNo, const void* buffer) {
  return (static_cast<const fw::Byte*>(buffer)[bitNo / 8] >> (bitNo % 8)) & 1;
}
inline void SetBufferBit(bool value, Int32 bitNo, void* buffer) {
  fw::Byte& b = static_cast<fw::Byte*>(buffer)[bitNo / 8];
  const auto mask = static_cast<fw::Byte>(1u << (bitNo % 8));
  b = value ? static_cast<fw::Byte>(b | mask) : static_cast<fw::Byte>(b & ~mask);
}

// prefix followed by a newly created GUID in braced text form, upper-case hexadecimal
// ("{8-4-4-4-12}", 38 characters); for temporary table, index and database names.
UnicodeString MakeUniqueName(const UnicodeString& prefix);

}  // namespace crv
