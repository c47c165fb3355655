/*
 * Holds the working structures behind index scans: a cache of index positions that can be reset,
 * scan conditions with their key buffers, an integer array that grows in steps, a bitmap and a
 * generator of unique names. Expressions enter the condition array first; registered services then
 * derive index conditions from them, extend these over further index columns, and detach or
 * reattach the expression nodes an index condition covers. The bitmap starts as a short ascending
 * list of bit numbers and becomes an array of 64-bit words when the list is full or whole words
 * are needed. Its set-bit count serves both forms and must match the bits after every change.
 */
#include "dbengine/core/CrvWorkTypes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvKeptBlocks.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvStreams.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

const char16_t kBitNoMessage[] = u"Invalid bit no = %d, number of bits = %d";

[[noreturn]] void RaiseBitNo(Int32 code, Int64 bitNo, Int32 bitCount) {
  throw ECrvException(code, kBitNoMessage, {bitNo, bitCount});
}

// Writes the value low byte first by shifting, so the bytes do not depend on the machine; the cast
// to unsigned keeps the shifts of a negative value well defined. ReadInt32 is the inverse. The
// code is handed on to the stream routine as the error to raise for this particular field.
void WriteInt32(Int32 value, fw::TStream& stream, Int32 code) {
  const auto u = static_cast<fw::Cardinal>(value);
  const Byte bytes[4] = {static_cast<Byte>(u), static_cast<Byte>(u >> 8), static_cast<Byte>(u >> 16),
                         static_cast<Byte>(u >> 24)};
  StreamWriteBuffer(bytes, 4, stream, code);
}

Int32 ReadInt32(fw::TStream& stream, Int32 code) {
  Byte b[4];
  StreamReadBuffer(b, 4, stream, code);
  return static_cast<Int32>(static_cast<fw::Cardinal>(b[0]) | static_cast<fw::Cardinal>(b[1]) << 8 |
                            static_cast<fw::Cardinal>(b[2]) << 16 | static_cast<fw::Cardinal>(b[3]) << 24);
}

}  // namespace

// ---- Position cache ------------------------------------------------------------------------

CRV_KEPT_BLOCKS_ALLOCATION(TCrvIndexPositionCache, 8)

TCrvIndexPositionCache::TCrvIndexPositionCache() = default;
TCrvIndexPositionCache::~TCrvIndexPositionCache() = default;

// Drops the kept scan position together with everything that says which scan it belonged to, so
// that no stamp or condition key remains that could match a later scan. Forget calls it as part of
// the full reset.
void TCrvIndexPositionCache::ClearScan() {
  ScanPosition.reset();
  ScanIndexID = -1;
  ScanChangeStamp = -1;
  ScanRecordCount = -1;
  ScanConditions.clear();
}

// Returns all groups of the cache (key path, scan, unique look-up, leaf) to their empty state.
// Ids, stamps and counts go to -1 rather than 0; a field added to any group needs its reset here
// or in ClearScan.
void TCrvIndexPositionCache::Forget() {
  KeyPath.Depth = 0;
  IndexID = -1;
  RecordID = {};
  ChangeStamp = -1;
  ClearScan();
  UniqueIndexID = -1;
  UniqueRecordID = {};
  UniqueChangeStamp = -1;
  UniqueRecordCount = -1;
  LeafIndexID = -1;
  LeafPageNo = -1;
  LeafFirst = 0;
  LeafReadOnce = -1;
  LeafChangeStamp = -1;
  LeafEntries = 0;
}

namespace {

// Walks the bytes of ScanConditionKey in order, handing each stretch to put(data, size);
// stops early when put answers false.
template <class Put>
bool EachScanConditionKeyPart(const TCrvScanSearchCondition& main, const TCrvScanSearchCondition* partner, Put&& put) {
  // Numbers go out as four bytes, low byte first, so that the key written and the key compared
  // later have the same layout.
  auto put32 = [&put](Int32 v) {
    const auto u = static_cast<fw::Cardinal>(v);
    const Byte bytes[4] = {static_cast<Byte>(u), static_cast<Byte>(u >> 8), static_cast<Byte>(u >> 16),
                           static_cast<Byte>(u >> 24)};
    return put(bytes, 4);
  };
  for (const TCrvScanSearchCondition* c : {&main, partner}) {
    // A missing partner still contributes one byte, 0, where a present condition starts with 1.
    // Thus a key without a partner cannot equal one that has a partner.
    if (!c) {
      const Byte none = 0;
      if (!put(&none, 1)) return false;
      continue;
    }
    const Byte head[3] = {1, static_cast<Byte>(c->ScanKind), static_cast<Byte>(c->PartialKey ? 1 : 0)};
    if (!put(head, 3) || !put32(c->IndexID) || !put32(c->KeyFieldCount)) return false;
    // A condition without a key buffer is written with size -1, one with an empty buffer with size
    // 0, so the two give different keys. The size in front of the bytes also keeps the end of one
    // key from being read as the start of the next condition.
    const Int32 size = c->KeyBuffer ? std::max(c->KeyBufferSize, 0) : -1;
    if (!put32(size)) return false;
    if (size > 0 && !put(c->KeyBuffer, static_cast<std::size_t>(size))) return false;
  }
  return true;
}

}  // namespace

// Builds the byte string that identifies a scan by its one or two conditions. With a main
// condition of 4 key bytes and no partner the size is 3 + 12 + 4 + 1 = 20. The sum must follow
// EachScanConditionKeyPart exactly, because the copy below writes without a bounds check.
void ScanConditionKey(const TCrvScanSearchCondition& main, const TCrvScanSearchCondition* partner,
                      TCrvKeyBytes& out) {
  // Sized once: the cache that keeps the key reuses its storage from scan to scan. The
  // size is what EachScanConditionKeyPart hands out: a byte for a missing condition, else
  // a head of 3 bytes, three 4-byte numbers and the key bytes.
  std::size_t size = 0;
  for (const TCrvScanSearchCondition* c : {&main, partner})
    size += !c ? 1 : 3 + 12 + (c->KeyBuffer && c->KeyBufferSize > 0 ? static_cast<std::size_t>(c->KeyBufferSize) : 0);
  out.resize(size);
  std::size_t at = 0;
  Byte* to = out.data();
  EachScanConditionKeyPart(main, partner, [to, &at](const Byte* data, std::size_t n) {
    std::memcpy(to + at, data, n);
    at += n;
    return true;
  });
}

// Compares a kept key with the conditions piece by piece, without building a second key. The first
// differing piece ends the walk.
bool IsScanConditionKey(const TCrvKeyBytes& key, const TCrvScanSearchCondition& main,
                        const TCrvScanSearchCondition* partner) {
  std::size_t at = 0;
  const bool same = EachScanConditionKeyPart(main, partner, [&key, &at](const Byte* data, std::size_t n) {
    // at never passes key.size(), so the subtraction cannot wrap; a key that is too short fails
    // here before memcmp would read past its end.
    if (key.size() - at < n || std::memcmp(key.data() + at, data, n) != 0) return false;
    at += n;
    return true;
  });
  // The whole key must have been used up: a longer key that merely starts with these bytes is a
  // different one.
  return same && at == key.size();
}

// ---- Scan search conditions -------------------------------------------------------------

CRV_KEPT_BLOCKS_ALLOCATION(TCrvScanSearchCondition, 16)

TCrvScanSearchCondition::TCrvScanSearchCondition(bool borrowedKeyBuffer) : BorrowedKeyBuffer(borrowedKeyBuffer) {}

// Frees the key only when this condition owns it. A borrowed buffer, which includes the
// condition's own inner array, did not come from the memory manager on this condition's behalf.
TCrvScanSearchCondition::~TCrvScanSearchCondition() {
  if (KeyBuffer && !BorrowedKeyBuffer) {
    try {
      MemoryManager.FreeAndNil(KeyBuffer);
    } catch (...) {
      // An overrun found while freeing cannot be reported from a destructor.
    }
  }
}

// Makes an independent copy: the key bytes are duplicated, while the expression and covered nodes
// are carried over as they stand. Whatever the source's buffer was, borrowed or owned, the copy
// owns its block afterwards.
void TCrvScanSearchCondition::Assign(const TCrvScanSearchCondition& source) {
  if (&source == this) return;
  // The new block first, so that a failed allocation leaves this condition as it was.
  Byte* key = nullptr;
  if (source.KeyBuffer && source.KeyBufferSize > 0) {
    key = static_cast<Byte*>(MemoryManager.AllocMem(source.KeyBufferSize));
    std::memcpy(key, source.KeyBuffer, static_cast<std::size_t>(source.KeyBufferSize));
  }
  if (KeyBuffer && !BorrowedKeyBuffer) {
    try {
      MemoryManager.FreeAndNil(KeyBuffer);
    } catch (...) {
      // The old key could not be freed, so the new block has no owner yet and is released before
      // the error goes on.
      if (key) MemoryManager.FreeAndNil(key);
      throw;
    }
  }
  Expression = source.Expression;
  // This field is not taken from the source but cleared, so the copy starts without it.
  EmptyAskedOf = nullptr;
  ScanKind = source.ScanKind;
  KeyBuffer = key;
  KeyBufferSize = source.KeyBufferSize;
  KeyFieldCount = source.KeyFieldCount;
  IndexID = source.IndexID;
  Optional = source.Optional;
  CoveredExpressions = source.CoveredExpressions;
  CoveredNodes = source.CoveredNodes;
  PartialKey = source.PartialKey;
  BorrowedKeyBuffer = false;
}

// Gives the condition a key buffer of the wanted size for the caller to fill. Sizes from 1 to
// kOwnKeySize use the array inside the condition and save an allocation; others go to the memory
// manager. The former key contents are lost.
void TCrvScanSearchCondition::TakeOwnKeyBuffer(Int32 size) {
  if (KeyBuffer && !BorrowedKeyBuffer) MemoryManager.FreeAndNil(KeyBuffer);
  // A borrowed pointer is dropped too, so that a failing allocation below leaves no key rather
  // than an old one.
  KeyBuffer = nullptr;
  if (size > 0 && static_cast<std::size_t>(size) <= kOwnKeySize) {
    std::memset(ownKey_, 0, static_cast<std::size_t>(size));
    KeyBuffer = ownKey_;
    // The inner array counts as borrowed so that neither the destructor nor Assign hands it to the
    // memory manager to free.
    BorrowedKeyBuffer = true;
  } else {
    KeyBuffer = static_cast<Byte*>(MemoryManager.AllocMem(size));
    BorrowedKeyBuffer = false;
  }
  KeyBufferSize = size;
}

TCrvScanSearchConditionArray::TCrvScanSearchConditionArray() = default;
TCrvScanSearchConditionArray::~TCrvScanSearchConditionArray() = default;

// Stores a deep copy, so the caller keeps its condition and may change or destroy it. A condition
// with neither an expression nor an index describes nothing to scan by and is refused with 10388.
void TCrvScanSearchConditionArray::Add(const TCrvScanSearchCondition& condition) {
  if (!condition.Expression && condition.IndexID == -1) {
    throw ECrvException(10388, u"Invalid scan condition - indexID = %d, count = %d",
                        {condition.IndexID, Count()});
  }
  auto copy = std::make_unique<TCrvScanSearchCondition>();
  copy->Assign(condition);
  items_.push_back(std::move(copy));
}

// Takes over the condition itself instead of copying it, under the same rule as Add. When it is
// refused, the array is unchanged and the condition is destroyed with the parameter.
void TCrvScanSearchConditionArray::Adopt(std::unique_ptr<TCrvScanSearchCondition> condition) {
  if (!condition) throw ECrvException(10414, u"Nil pointer occured");
  if (!condition->Expression && condition->IndexID == -1) {
    throw ECrvException(10388, u"Invalid scan condition - indexID = %d, count = %d",
                        {condition->IndexID, Count()});
  }
  items_.push_back(std::move(condition));
}

// Only the pointer is stored, and the condition's destructor does not free it, so the expression
// must outlive its use through this array.
void TCrvScanSearchConditionArray::AddExpression(TCrvExpression* expression) {
  auto item = std::make_unique<TCrvScanSearchCondition>();
  item->Expression = expression;
  items_.push_back(std::move(item));
}

// Moves index conditions to the front while both groups keep their order: E1, I1, E2, I2 becomes
// I1, E1, E2, I2 and then I1, I2, E1, E2. Item numbers obtained before the call no longer fit.
void TCrvScanSearchConditionArray::PutIndexConditionsFirst() {
  // A rotation per index condition out of place: the arrays hold a handful of items, and
  // this takes no storage of its own.
  auto at = items_.begin();
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if ((*it)->Expression || (*it)->IndexID == -1) continue;
    if (it != at) std::rotate(at, it, it + 1);
    ++at;
  }
}

void TCrvScanSearchConditionArray::Delete(Int32 itemNo) {
  if (itemNo < 0 || itemNo >= Count()) {
    throw ECrvException(10413, u"Invalid item number - ItemNo = %d, ItemCount = %d", {itemNo, Count()});
  }
  if (!items_[static_cast<std::size_t>(itemNo)]) throw ECrvException(10414, u"Nil pointer occured");
  items_.erase(static_cast<std::size_t>(itemNo));
}

void TCrvScanSearchConditionArray::Clear() { items_.clear(); }

// Works in two passes: the first lets each expression append the index conditions it can supply,
// the second extends those on indexes of several columns with the help of all the original
// expressions.
void TCrvScanSearchConditionArray::BuildIndexConditions(TCrvIndexDefs& indexDefs, TCrvCursor* cursor) {
  const auto& services = ExpressionServices();
  // The services append to this array: walk the items that were there before by number.
  const Int32 initialCount = Count();
  bool anyExpression = false;
  for (Int32 i = 0; i < initialCount; ++i) {
    TCrvExpression* e = items_[static_cast<std::size_t>(i)]->Expression;
    if (!e) continue;
    anyExpression = true;
    if (services.BuildExpressionIndexConditions) services.BuildExpressionIndexConditions(e, indexDefs, *this, cursor);
  }
  if (!anyExpression) return;
  // The expressions are listed only for an index that has further columns to extend by.
  std::vector<TCrvExpression*> expressions;
  // Count() is read afresh here because the conditions appended by the first pass are the ones to
  // extend.
  for (Int32 i = 0; i < Count(); ++i) {
    TCrvScanSearchCondition& c = *items_[static_cast<std::size_t>(i)];
    if (c.Expression || c.IndexID == -1) continue;
    const TCrvIndexDef* def = indexDefs.FindByObjectID(c.IndexID);
    if (!def || def->GetColumnCount() < 2) continue;
    if (expressions.empty())
      for (Int32 k = 0; k < initialCount; ++k)
        if (TCrvExpression* e = items_[static_cast<std::size_t>(k)]->Expression) expressions.push_back(e);
    ExtendCondition(i, *def, expressions);
  }
}

void TCrvScanSearchConditionArray::ExtendCondition(Int32 itemNo, const TCrvIndexDef& indexDef,
                                                   const std::vector<TCrvExpression*>& expressions) {
  if (indexDef.GetColumnCount() < 2) return;
  const auto& extend = ExpressionServices().ExtendIndexCondition;
  if (!extend) return;
  TCrvScanSearchCondition& condition = *Items(itemNo);
  bool extended = true;
  // Repeats until a full pass over the expressions adds nothing: once one expression has supplied
  // a column, an expression already tried may be able to supply the next.
  while (extended) {
    extended = false;
    for (TCrvExpression* e : expressions) {
      if (extend(e, condition, indexDef)) extended = true;
    }
  }
}

// Removes the optional conditions other than the two chosen and corrects their numbers. With first
// 3, second 5 and items 0 and 4 optional, deleting 0 gives 2 and 4, then deleting the former 4,
// now item 3, gives 2 and 3. A number of -1 matches no item and stays -1.
void TCrvScanSearchConditionArray::KeepOnly(Int32& first, Int32& second) {
  Int32 i = 0;
  while (i < Count()) {
    // After a deletion the next item has moved to i, so i advances only when the item stays.
    if (i != first && i != second && items_[static_cast<std::size_t>(i)]->Optional) {
      Delete(i);
      if (first > i) --first;
      if (second > i) --second;
    } else {
      ++i;
    }
  }
}

void TCrvScanSearchConditionArray::DetachCoveredNodes(Int32 first, Int32 second) {
  const auto& detach = ExpressionServices().DetachNodeFromExpression;
  if (!detach) return;
  for (Int32 i = 0; i < Count(); ++i) {
    TCrvExpression* e = items_[static_cast<std::size_t>(i)]->Expression;
    if (e) detach(e, *this, first, second);
  }
}

// Undoes DetachCoveredNodes for the chosen conditions, so it needs the same item numbers. A number
// outside the array, such as -1 for no second condition, is skipped. Expressions and nodes are
// parallel lists, and the shorter one sets the number of pairs.
void TCrvScanSearchConditionArray::ReattachCoveredNodes(Int32 first, Int32 second) {
  const auto& attach = ExpressionServices().AttachNodeToExpression;
  if (!attach) return;
  for (Int32 n : {first, second}) {
    if (n < 0 || n >= Count()) continue;
    const TCrvScanSearchCondition& c = *items_[static_cast<std::size_t>(n)];
    const std::size_t pairs = std::min(c.CoveredExpressions.size(), c.CoveredNodes.size());
    for (std::size_t k = 0; k < pairs; ++k) attach(c.CoveredExpressions[k], c.CoveredNodes[k]);
  }
}

// ---- Integer array ------------------------------------------------------------------------

TCrvIntegerArray::TCrvIntegerArray(Int32 initialCount, Int32 initialStep, Int32 maxStep)
    : growStep_(initialStep < 1 ? 1 : initialStep),
      shrinkStep_(initialStep < 1 ? 1 : initialStep),
      maxStep_(maxStep < 1 ? 1 : maxStep) {
  SetSize(initialCount);
}

// Changes the count and keeps spare room in data_, whose size is the capacity. Each growth first
// doubles the step up to maxStep_: with step 10, maximum 100 and capacity 30, asking for 31 makes
// the step 20 and the capacity 50. Size 0 gives back the storage but leaves the steps as they have
// become.
void TCrvIntegerArray::SetSize(Int32 n) {
  if (n < 0) throw fw::EListError(u"List count out of bounds (" + fw::IntToStr(n) + u")");
  if (n == 0) {
    std::vector<Int32>().swap(data_);
    count_ = 0;
    return;
  }
  const Int32 capacity = Capacity();
  if (n > capacity) {
    growStep_ = std::min(growStep_ * 2, maxStep_);
    const Int64 grown = static_cast<Int64>(capacity) + growStep_;
    data_.resize(static_cast<std::size_t>(std::max<Int64>(n, grown)));
  } else if (n < count_ && capacity - n > shrinkStep_) {
    shrinkStep_ = std::min(shrinkStep_ * 2, maxStep_);
    data_.resize(static_cast<std::size_t>(n));
    data_.shrink_to_fit();
  }
  // Elements that come back into use start at 0.
  for (Int32 i = count_; i < n; ++i) data_[static_cast<std::size_t>(i)] = 0;
  count_ = n;
}

void TCrvIntegerArray::Append(Int32 value) {
  // Within the capacity there is nothing to grow: only the count moves.
  if (count_ < Capacity()) {
    data_[static_cast<std::size_t>(count_++)] = value;
    return;
  }
  SetSize(count_ + 1);
  data_[static_cast<std::size_t>(count_ - 1)] = value;
}

// Closes the gap by moving the later values down one place, which keeps their order. The capacity
// stays as it is.
void TCrvIntegerArray::Delete(Int32 position) {
  if (position < 0 || position >= count_) {
    throw fw::EListError(u"List index out of bounds (" + fw::IntToStr(position) + u")");
  }
  std::copy(data_.begin() + position + 1, data_.begin() + count_, data_.begin() + position);
  --count_;
}

bool TCrvIntegerArray::Contains(Int32 value) const {
  // The search ends at count_, not at the end of data_, because the spare places may still hold
  // old values.
  return std::find(data_.begin(), data_.begin() + count_, value) != data_.begin() + count_;
}

// ---- Bit array ----------------------------------------------------------------------------

// The data words are read and written as the stream's bytes: bit n is bit n mod 8 of byte
// n div 8 only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

TCrvBitsArray::TCrvBitsArray() = default;

TCrvBitsArray::~TCrvBitsArray() {
  try {
    FreeWords(block_, words_);
  } catch (...) {
  }
}

// Asks for 7 bytes more than the words need and moves the start up to a multiple of 8: a block
// whose address leaves 3 when divided by 8 gets its words at offset 5. Only block may be handed
// back to the memory manager, never words.
void TCrvBitsArray::TakeWords(Int32 count, Byte*& block, std::uint64_t*& words) {
  block = static_cast<Byte*>(MemoryManager.GetMem(static_cast<Int64>(count) * 8 + 7));
  const auto misalign = reinterpret_cast<std::uintptr_t>(block) % 8;
  words = reinterpret_cast<std::uint64_t*>(block + (misalign ? 8 - misalign : 0));
}

void TCrvBitsArray::FreeWords(Byte*& block, std::uint64_t*& words) {
  words = nullptr;
  // The memory manager refuses to free a null block.
  if (block) MemoryManager.FreeAndNil(block);
}

namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// The bits of a word below bit `bits` (0 .. 64).
std::uint64_t LowMask(Int32 bits) { return bits >= 64 ? kAllOnes : (std::uint64_t{1} << bits) - 1; }

}  // namespace

// Gives a word for writing and clears it on first use, since the block was taken uncleared. Each
// word has one bit in touched_: word 70 is bit 6 of touched_[1]. Any write must come through here
// first, or the word would hold whatever the memory held.
std::uint64_t& TCrvBitsArray::TouchWord(Int32 word) {
  std::uint64_t& mark = touched_[static_cast<std::size_t>(word) / 64];
  const std::uint64_t bit = std::uint64_t{1} << (word % 64);
  if (!(mark & bit)) {
    words_[word] = 0;
    mark |= bit;
  }
  return words_[word];
}

// Returns the first written word in [word, end), or -1. One mark word covers 64 data words, so
// long unwritten stretches cost little.
Int32 TCrvBitsArray::NextTouched(Int32 word, Int32 end) const {
  if (word >= end) return -1;
  std::size_t s = static_cast<std::size_t>(word) / 64;
  std::uint64_t m = touched_[s] & (kAllOnes << (word % 64));
  const std::size_t last = (static_cast<std::size_t>(end) - 1) / 64;
  while (m == 0) {
    if (++s > last) return -1;
    m = touched_[s];
  }
  const Int64 found = static_cast<Int64>(s) * 64 + std::countr_zero(m);
  // The last mark word may also cover words at or beyond end, so a hit there still has to be
  // refused.
  return found < end ? static_cast<Int32>(found) : -1;
}

// The counterpart going down: the highest written word not above word, or -1.
Int32 TCrvBitsArray::PriorTouched(Int32 word) const {
  if (word < 0) return -1;
  std::size_t s = static_cast<std::size_t>(word) / 64;
  std::uint64_t m = touched_[s] & LowMask(word % 64 + 1);
  while (m == 0) {
    if (s == 0) return -1;
    m = touched_[--s];
  }
  return static_cast<Int32>(static_cast<Int64>(s) * 64 + std::bit_width(m) - 1);
}

// Counts the 1 bits among the first so many bits. The last word is cut with a mask, as it may hold
// bits at or above the limit; for 71 bits only bits 0 to 6 of word 1 count.
Int32 TCrvBitsArray::CountBits(Int32 bits) const {
  Int32 total = 0;
  const Int32 end = static_cast<Int32>((static_cast<Int64>(bits) + 63) / 64);
  for (Int32 w = NextTouched(0, end); w >= 0; w = NextTouched(w + 1, end)) {
    std::uint64_t x = words_[w];
    if (w == end - 1) x &= LowMask(bits - w * 64);
    total += std::popcount(x);
  }
  return total;
}

// Gives the place in the ascending list of the first number not below bitNo, which is also where
// bitNo would be inserted. In the list 3, 10, 70 the number 10 gives 1 and 11 gives 2; a number
// above all gives setBitCount_, the list's length.
Int32 TCrvBitsArray::FewIndex(Int32 bitNo) const {
  Int32 i = 0;
  while (i < setBitCount_ && fewBits_[i] < bitNo) ++i;
  return i;
}

// Switches from the list to words; bitCount_ must already be set, because it decides how many
// words are taken. The bits stay the same, so setBitCount_ does not change.
void TCrvBitsArray::MakeDense() {
  const Int32 count = std::max(WordCount(), reserveWords_);
  // Taken uncleared: only the words written are ever cleared (see touched_).
  touched_.assign((static_cast<std::size_t>(count) + 63) / 64, 0);
  TakeWords(count, block_, words_);
  capacityWords_ = count;
  for (Int32 i = 0; i < setBitCount_; ++i) TouchWord(fewBits_[i] / 64) |= std::uint64_t{1} << (fewBits_[i] % 64);
}

// Forces the word form, as the caller needs plain bytes. The pointer holds only until SetSize or
// LoadFromStream replaces or frees the block.
const Byte* TCrvBitsArray::Data() {
  if (!IsDense() && bitCount_ > 0) MakeDense();
  // Every word is handed out: those never written are cleared now.
  for (Int32 w = 0; w < WordCount(); ++w) TouchWord(w);
  return reinterpret_cast<const Byte*>(words_);
}

// Keeps the bits below the new size. Size 0 releases everything, forgets the reserve and returns
// the array to the list form.
void TCrvBitsArray::SetSize(Int32 bitCount) {
  if (bitCount < 0) RaiseBitNo(10395, bitCount, bitCount_);
  if (bitCount == 0) {
    FreeWords(block_, words_);
    std::vector<std::uint64_t>().swap(touched_);
    bitCount_ = 0;
    setBitCount_ = 0;
    capacityWords_ = 0;
    reserveWords_ = 0;
    return;
  }
  if (!IsDense()) {
    // Bits gained are 0; the numbers beyond a smaller size go.
    setBitCount_ = FewIndex(bitCount);
    bitCount_ = bitCount;
    return;
  }
  const Int32 oldWords = WordCount();
  const Int32 newWords = static_cast<Int32>((static_cast<Int64>(bitCount) + 63) / 64);
  if (newWords > capacityWords_) {
    // At least half as much again: growing one record at a time would move the whole
    // array every time. Only the words written move.
    const Int64 grown = std::max<Int64>({static_cast<Int64>(newWords),
                                         static_cast<Int64>(capacityWords_) + capacityWords_ / 2,
                                         static_cast<Int64>(reserveWords_)});
    // The cap of 33554432 words is exactly what the largest Int32 bit count needs, so limiting the
    // spare room cannot make the capacity too small.
    const Int32 capacity = static_cast<Int32>(std::min<Int64>(grown, INT32_MAX / 64 + 1));
    touched_.resize((static_cast<std::size_t>(capacity) + 63) / 64, 0);
    Byte* block = nullptr;
    std::uint64_t* fresh = nullptr;
    TakeWords(capacity, block, fresh);
    // The marks in touched_ go by word number and so remain right for the new block. The old block
    // is freed only after the copy.
    for (Int32 w = NextTouched(0, oldWords); w >= 0; w = NextTouched(w + 1, oldWords)) fresh[w] = words_[w];
    FreeWords(block_, words_);
    block_ = block;
    words_ = fresh;
    capacityWords_ = capacity;
  }
  if (bitCount > bitCount_) {
    // SetAll leaves the spare bits of the last word set; the bits gained must read 0.
    if (bitCount_ % 64 && IsTouched(oldWords - 1)) words_[oldWords - 1] &= LowMask(bitCount_ % 64);
  } else if (bitCount < bitCount_) {
    // The words beyond the new end are forgotten: growing again finds them 0.
    for (Int32 w = NextTouched(newWords, oldWords); w >= 0; w = NextTouched(w + 1, oldWords))
      touched_[static_cast<std::size_t>(w) / 64] &= ~(std::uint64_t{1} << (w % 64));
    bitCount_ = bitCount;
    // Dropped bits in the word that is now last are left in place: going from 100 to 70 bits keeps
    // bits 6 to 35 of word 1. CountBits masks them here, and a later growth clears them.
    setBitCount_ = CountBits(bitCount);
  }
  bitCount_ = bitCount;
}

// Allocates nothing: the figure is used when MakeDense takes its block or SetSize has to enlarge
// it. SetSize(0) resets it, so a reserve has to be made after such a call.
void TCrvBitsArray::Reserve(Int32 bitCount) {
  reserveWords_ = bitCount > 0 ? static_cast<Int32>((static_cast<Int64>(bitCount) + 63) / 64) : 0;
}

bool TCrvBitsArray::GetBit(Int32 bitNo) const {
  if (bitNo < 0 || bitNo >= bitCount_) RaiseBitNo(10394, bitNo, bitCount_);
  if (!IsDense()) {
    const Int32 i = FewIndex(bitNo);
    return i < setBitCount_ && fewBits_[i] == bitNo;
  }
  return (WordAt(bitNo / 64) >> (bitNo % 64)) & 1;
}

// Setting a bit to the value it already has changes nothing, which keeps setBitCount_ exact. A new
// bit goes into its sorted place in the list; when the list is full the array turns to words and
// the bit is set there. Clearing bits does not bring the list back.
void TCrvBitsArray::SetBit(Int32 bitNo, bool value) {
  if (bitNo < 0 || bitNo >= bitCount_) RaiseBitNo(10395, bitNo, bitCount_);
  if (!IsDense()) {
    const Int32 i = FewIndex(bitNo);
    const bool present = i < setBitCount_ && fewBits_[i] == bitNo;
    if (present == value) return;
    if (!value) {
      std::copy(fewBits_ + i + 1, fewBits_ + setBitCount_, fewBits_ + i);
      --setBitCount_;
      return;
    }
    if (setBitCount_ < kFewBits) {
      std::copy_backward(fewBits_ + i, fewBits_ + setBitCount_, fewBits_ + setBitCount_ + 1);
      fewBits_[i] = bitNo;
      ++setBitCount_;
      return;
    }
    MakeDense();
  }
  const Int32 w = bitNo / 64;
  // Clearing a bit of a word never written changes nothing.
  if (!value && !IsTouched(w)) return;
  std::uint64_t& x = TouchWord(w);
  const std::uint64_t mask = std::uint64_t{1} << (bitNo % 64);
  if (((x & mask) != 0) == value) return;
  if (value) {
    x |= mask;
    ++setBitCount_;
  } else {
    x &= ~mask;
    --setBitCount_;
  }
}

// Fills whole words, so bits beyond bitCount_ in the last word are set as well. Code that reads
// that word must mask it or check the bit number it finds.
void TCrvBitsArray::SetAll() {
  if (!IsDense() && bitCount_ > 0) MakeDense();
  for (Int32 w = 0; w < WordCount(); ++w) TouchWord(w) = kAllOnes;
  setBitCount_ = bitCount_;
}

bool TCrvBitsArray::FindFirst(bool value, Int32& bitNo) const {
  if (!IsDense()) {
    if (value) {
      if (setBitCount_ == 0) return false;
      bitNo = fewBits_[0];
      return true;
    }
    // The first number the ascending list skips.
    Int32 candidate = 0;
    // With the list 0, 1, 3 the candidate stops at 2, the first number missing.
    for (Int32 i = 0; i < setBitCount_ && fewBits_[i] == candidate; ++i) ++candidate;
    if (candidate >= bitCount_) return false;
    bitNo = candidate;
    return true;
  }
  // The spare bits of the last word may be set (SetAll): a bit found there lies outside
  // the array.
  Int64 found = -1;
  if (value) {
    Int32 at = 0;
    if (!FindNextSetBit(true, true, at)) return false;
    found = at;
  } else {
    for (Int32 w = 0; w < WordCount(); ++w) {
      const std::uint64_t x = WordAt(w);
      if (x != kAllOnes) {
        // The run of 1 bits from the bottom gives the lowest 0 bit: word 0 full and word 1 holding
        // 7 give 64 + 3 = 67. In a full array of 70 bits with clear spare bits this finds 70,
        // which the range check below refuses.
        found = static_cast<Int64>(w) * 64 + std::countr_one(x);
        break;
      }
    }
  }
  if (found < 0 || found >= bitCount_) return false;
  bitNo = static_cast<Int32>(found);
  return true;
}

// Looks for the nearest set bit after or before current, current itself excluded, or from either
// end with fromFirst. When nothing is found the result is false and current is unchanged, so a
// loop can pass its last result back in.
bool TCrvBitsArray::FindNextSetBit(bool fromFirst, bool forward, Int32& current) const {
  if (bitCount_ == 0) return false;
  // Computed in 64 bits so that stepping on from the largest Int32 cannot overflow.
  Int64 bit = fromFirst ? (forward ? 0 : bitCount_ - 1) : static_cast<Int64>(current) + (forward ? 1 : -1);
  if (bit < 0 || bit >= bitCount_) return false;
  if (!IsDense()) {
    const Int32 i = FewIndex(static_cast<Int32>(bit));
    if (forward) {
      if (i >= setBitCount_) return false;
      current = fewBits_[i];
    } else {
      // The last number not above bit.
      const Int32 j = i < setBitCount_ && fewBits_[i] == bit ? i : i - 1;
      if (j < 0) return false;
      current = fewBits_[j];
    }
    return true;
  }
  // Words never written are passed over 64 at a time through touched_: a sparse bitmap (a
  // range of a large table) costs its bits, not its size. The spare bits of the last word
  // may be set (SetAll): a bit found there lies outside the array.
  Int32 w = static_cast<Int32>(bit / 64);
  if (forward) {
    const Int32 end = WordCount();
    std::uint64_t x = WordAt(w) & (kAllOnes << (bit % 64));
    while (x == 0) {
      w = NextTouched(w + 1, end);
      if (w < 0) return false;
      x = words_[w];
    }
    bit = static_cast<Int64>(w) * 64 + std::countr_zero(x);
    if (bit >= bitCount_) return false;
  } else {
    // The mask removes the bits above the start, which lies inside the array, so spare bits cannot
    // turn up and no range check is needed in this direction.
    std::uint64_t x = WordAt(w) & LowMask(static_cast<Int32>(bit % 64) + 1);
    while (x == 0) {
      w = PriorTouched(w - 1);
      if (w < 0) return false;
      x = words_[w];
    }
    bit = static_cast<Int64>(w) * 64 + std::bit_width(x) - 1;
  }
  current = static_cast<Int32>(bit);
  return true;
}

// n counts from 0. With bits 3, 10 and 70 set, n = 2 passes word 0 with its two bits and finds bit
// 6 of word 1, giving 70; n = 1 drops bit 3 and gives 10.
Int32 TCrvBitsArray::GetNthSetBit(Int32 n) const {
  if (n < 0 || n >= setBitCount_) RaiseBitNo(10428, n, setBitCount_);
  // When every bit is set, the n-th set bit is bit n itself, so no search is needed.
  if (setBitCount_ == bitCount_) return n;
  if (!IsDense()) return fewBits_[n];
  Int32 total = 0;
  const Int32 end = WordCount();
  for (Int32 w = NextTouched(0, end); w >= 0; w = NextTouched(w + 1, end)) {
    std::uint64_t x = words_[w];
    if (w == end - 1) x &= LowMask(bitCount_ - w * 64);
    const Int32 here = std::popcount(x);
    if (total + here > n) {
      // Drop the lower 1 bits until the n-th is the lowest.
      for (; total < n; ++total) x &= x - 1;
      return w * 64 + std::countr_zero(x);
    }
    total += here;
  }
  // The counts disagree with the bits: cannot happen while the invariant holds.
  RaiseBitNo(10428, n, setBitCount_);
}

// The inverse of GetNthSetBit for a set bit: the set bits up to and including bitNo, less one.
// With 3, 10 and 70 set, bit 70 gives 2. For a clear bit it gives the ordinal of the nearest set
// bit below, or -1 when there is none.
Int32 TCrvBitsArray::GetSetBitOrdinal(Int32 bitNo) const {
  if (bitNo < 0 || bitNo >= bitCount_) RaiseBitNo(10429, bitNo, bitCount_);
  if (setBitCount_ == bitCount_) return bitNo;
  if (!IsDense()) return FewIndex(bitNo + 1) - 1;
  return CountBits(bitNo + 1) - 1;
}

// Writes the bit count, the set-bit count and then the bits as bytes, in the same layout whether
// the array is a list or words. An array of size 0 ends after the two counts.
void TCrvBitsArray::SaveToStream(fw::TStream& stream) const {
  WriteInt32(bitCount_, stream, 10398);
  WriteInt32(setBitCount_, stream, 10427);
  if (bitCount_ == 0) return;
  // The bytes the bits stand for (words never written are 0), written without keeping
  // them.
  std::vector<std::uint64_t> words(static_cast<std::size_t>(WordCount()), 0);
  if (!IsDense()) {
    for (Int32 i = 0; i < setBitCount_; ++i)
      words[static_cast<std::size_t>(fewBits_[i] / 64)] |= std::uint64_t{1} << (fewBits_[i] % 64);
  } else {
    for (Int32 w = NextTouched(0, WordCount()); w >= 0; w = NextTouched(w + 1, WordCount()))
      words[static_cast<std::size_t>(w)] = words_[w];
  }
  StreamWriteBuffer(words.data(), ByteCount(), stream, 10400);
}

// Reads into a separate array and takes it over only when everything has been checked, so a
// failure leaves this array as it was. An array with at least one bit comes back in word form,
// however few bits are set.
void TCrvBitsArray::LoadFromStream(fw::TStream& stream) {
  const Int32 bitCount = ReadInt32(stream, 10401);
  const Int32 setBitCount = ReadInt32(stream, 10426);
  if (bitCount < 0 || setBitCount < 0 || setBitCount > bitCount) {
    throw ECrvException(10401, u"Invalid bits array - number of bits = %d, number of set bits = %d",
                        {bitCount, setBitCount});
  }
  const Int32 bytes = static_cast<Int32>((static_cast<Int64>(bitCount) + 7) / 8);
  // The data must be there before anything is allocated for it: a damaged count must not
  // reserve memory that the stream cannot fill.
  const Int64 position = stream.GetPosition();
  const Int64 size = stream.GetSize();
  if (bytes > size - position) {
    throw ECrvException(10402,
                        u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {position, size, bytes, 0});
  }
  TCrvBitsArray loaded;
  loaded.SetSize(bitCount);
  if (bytes > 0) {
    // The words must exist and be cleared before the read: for 70 bits the stream holds 9 bytes,
    // and the other 7 bytes of word 1 have to be 0.
    loaded.MakeDense();
    // Every word is read; the last one may be only partly in the stream.
    for (Int32 w = 0; w < loaded.WordCount(); ++w) loaded.TouchWord(w);
    StreamReadBuffer(loaded.words_, bytes, stream, 10402);
  }
  // The stored count is checked against the bits themselves, because GetNthSetBit and the
  // full-array shortcuts rely on it.
  if (loaded.CountBits(bitCount) != setBitCount) {
    throw ECrvException(10401, u"Invalid bits array - number of bits = %d, number of set bits = %d",
                        {bitCount, setBitCount});
  }
  // The former block moves into loaded and is freed by its destructor. reserveWords_ is not
  // exchanged and stays this array's own.
  std::swap(words_, loaded.words_);
  std::swap(block_, loaded.block_);
  std::swap(touched_, loaded.touched_);
  std::swap(capacityWords_, loaded.capacityWords_);
  std::swap(fewBits_, loaded.fewBits_);
  bitCount_ = bitCount;
  setBitCount_ = setBitCount;
}

// ---- Names -----------------------------------------------------------------------------------

UnicodeString MakeUniqueName(const UnicodeString& prefix) {
  // A random (version 4) GUID; the generator is seeded once per thread from the system's
  // random source.
  thread_local std::mt19937_64 rng([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }());
  Byte g[16];
  for (int i = 0; i < 16; i += 8) {
    const std::uint64_t r = rng();
    std::memcpy(g + i, &r, 8);
  }
  // Sets the GUID's version and variant bits and leaves the rest random: 0xAB in byte 6 becomes
  // 0x4B, and 0xFF in byte 8 becomes 0xBF.
  g[6] = static_cast<Byte>((g[6] & 0x0F) | 0x40);
  g[8] = static_cast<Byte>((g[8] & 0x3F) | 0x80);
  static const char16_t hex[] = u"0123456789ABCDEF";
  UnicodeString out = prefix;
  out += u'{';
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits, so
    // with the braces 38 characters follow the prefix.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += u'-';
    out += hex[g[i] >> 4];
    out += hex[g[i] & 15];
  }
  out += u'}';
  return out;
}

}  // namespace crv
